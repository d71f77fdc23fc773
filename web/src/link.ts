// The one WebSocket to the board. It reconnects by itself when the socket
// drops (vboard restarted, the laptop slept), waiting a little longer after
// each failed try, and tells the page what it is doing.

import { parseServerMessage, type PageMessage, type ServerMessage } from './protocol';

export type LinkState =
  | { kind: 'connecting'; attempt: number }
  | { kind: 'open' }
  | { kind: 'waiting'; retryInMs: number; attempt: number; everOpened: boolean; reason?: string };

// The close code of a board that serves as many pages as it can ("try again
// later"); its reason says so in words.
const BOARD_FULL = 1013;

const FIRST_RETRY_MS = 500;
const LONGEST_RETRY_MS = 5000;

export class BoardLink {
  private socket: WebSocket | null = null;
  private attempt = 0;
  private everOpened = false;
  private retryTimer: number | undefined;

  constructor(
    private readonly url: string,
    private readonly onMessage: (m: ServerMessage) => void,
    private readonly onState: (s: LinkState) => void,
  ) {}

  start(): void {
    this.connect();
  }

  get isOpen(): boolean {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  // Sends one message; false when there is no board to send it to (the
  // input is dropped: a button held across a reconnect must not stick).
  send(message: PageMessage): boolean {
    if (!this.isOpen) return false;
    this.socket!.send(JSON.stringify(message));
    return true;
  }

  private connect(): void {
    this.attempt++;
    this.onState({ kind: 'connecting', attempt: this.attempt });
    const socket = new WebSocket(this.url);
    this.socket = socket;
    socket.onopen = () => {
      this.attempt = 0;
      this.everOpened = true;
      this.onState({ kind: 'open' });
    };
    socket.onmessage = (ev: MessageEvent) => {
      if (typeof ev.data !== 'string') return;
      const m = parseServerMessage(ev.data);
      if (m) this.onMessage(m);
    };
    socket.onclose = (ev: CloseEvent) => {
      if (this.socket !== socket) return;
      this.socket = null;
      // A full board opened the socket only to close it: wait the longest
      // before the next try, and say why.
      const full = ev.code === BOARD_FULL;
      const delay = full
        ? LONGEST_RETRY_MS
        : Math.min(LONGEST_RETRY_MS, FIRST_RETRY_MS * 2 ** Math.max(0, this.attempt - 1));
      this.onState({
        kind: 'waiting',
        retryInMs: delay,
        attempt: this.attempt,
        everOpened: this.everOpened,
        reason: full && ev.reason ? ev.reason : undefined,
      });
      window.clearTimeout(this.retryTimer);
      this.retryTimer = window.setTimeout(() => this.connect(), delay);
    };
    // An error is always followed by close, which does the retrying.
    socket.onerror = () => {};
  }
}

export function boardSocketUrl(location: Location): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/ws`;
}
