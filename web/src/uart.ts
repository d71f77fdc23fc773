// The PC's end of the board's UART in a terminal widget: bytes from the board
// are shown as they arrive (garbled, as on a real line, when the two ends'
// settings differ, and said so when the line sees errors), and the PC end's
// line settings are shown and can be changed. What the person sends is typed
// into a line of its own and sent with Enter, never mixed into what the board
// sent. The output can be paused (what comes meanwhile is kept, up to a
// bound, and shown on resuming) and the firmware's periodic status line left
// out of it. The board's texts are Windows-1251, so bytes are shown and typed
// in that code page: each byte is one character, and a garbled byte shows as
// the character it became.

import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

import type { Send } from './board';
import { fromBase64, toBase64, type StateMessage } from './protocol';
import { StatusLineFilter } from './uart_status';

const CP1251 = new TextDecoder('windows-1251');
const BYTE_OF_CHAR = (() => {
  const m = new Map<string, number>();
  for (let b = 0; b < 256; b++) m.set(CP1251.decode(new Uint8Array([b])), b);
  return m;
})();

function encodeTyped(text: string): Uint8Array {
  const out: number[] = [];
  for (const ch of text) {
    const b = BYTE_OF_CHAR.get(ch);
    if (b !== undefined) out.push(b);
  }
  return new Uint8Array(out);
}

const ENTER: Record<string, string> = { crlf: '\r\n', lf: '\n', cr: '\r' };
// What a paused terminal keeps of the board's output (characters, one a byte).
const HELD_MOST = 256 * 1024;
const HISTORY = 50;
const FILTER_KEY = 'vboard.uart.hideStatus';

export class UartTerminal {
  readonly term: Terminal;
  private readonly fit = new FitAddon();
  private readonly baud = document.getElementById('uart-baud') as HTMLInputElement;
  private readonly bits = document.getElementById('uart-bits') as HTMLSelectElement;
  private readonly parity = document.getElementById('uart-parity') as HTMLSelectElement;
  private readonly stop = document.getElementById('uart-stop') as HTMLSelectElement;
  private readonly enter = document.getElementById('uart-enter') as HTMLSelectElement;
  private readonly lineNow = document.getElementById('uart-line-now') as HTMLElement;
  private readonly warning = document.getElementById('uart-warning') as HTMLElement;
  private readonly input = document.getElementById('uart-input') as HTMLInputElement;
  private readonly sent = document.getElementById('uart-sent') as HTMLElement;
  private readonly pauseButton = document.getElementById('uart-pause') as HTMLButtonElement;
  private readonly heldText = document.getElementById('uart-held') as HTMLElement;
  private readonly hideStatus = document.getElementById('uart-hide-status') as HTMLInputElement;
  private readonly statusText = document.getElementById('uart-status-last') as HTMLElement;
  private readonly filter = new StatusLineFilter();
  private timeNs = 0; // the board's virtual time as last heard
  private shownLine = '';
  private editing = false;
  private paused = false;
  private held: string[] = [];
  private heldChars = 0;
  private dropped = 0;
  private readonly history: string[] = [];
  private historyAt = 0;

  constructor(
    private readonly send: Send,
    host: HTMLElement,
  ) {
    this.term = new Terminal({
      convertEol: false,
      disableStdin: true,
      cursorInactiveStyle: 'none',
      scrollback: 2000,
      fontFamily: 'ui-monospace, "DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
      fontSize: 13,
      theme: { background: '#0d1117', foreground: '#d7dde5', cursor: '#b2cc40' },
    });
    this.term.loadAddon(this.fit);
    this.term.open(host);
    new ResizeObserver(() => this.fitNow()).observe(host);
    this.fitNow();

    // Typing on the output goes on in the line to send.
    host.addEventListener(
      'keydown',
      (ev) => {
        if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
        if (ev.key.length !== 1 && ev.key !== 'Enter') return;
        ev.preventDefault();
        ev.stopPropagation();
        this.input.focus();
        if (ev.key === 'Enter') this.sendLine();
        else this.input.setRangeText(ev.key, this.input.value.length, this.input.value.length, 'end');
      },
      true,
    );
    document.getElementById('uart-send')!.addEventListener('submit', (ev) => {
      ev.preventDefault();
      this.sendLine();
    });
    this.input.addEventListener('keydown', (ev) => {
      if (ev.key !== 'ArrowUp' && ev.key !== 'ArrowDown') return;
      ev.preventDefault();
      this.historyAt = Math.max(0, Math.min(this.history.length, this.historyAt + (ev.key === 'ArrowUp' ? -1 : 1)));
      this.input.value = this.history[this.historyAt] ?? '';
    });

    const fields = [this.baud, this.bits, this.parity, this.stop];
    for (const f of fields) {
      f.addEventListener('focus', () => (this.editing = true));
      f.addEventListener('blur', () => (this.editing = false));
    }
    document.getElementById('uart-apply')!.addEventListener('click', () => this.apply());
    this.baud.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') this.apply();
    });
    document.getElementById('uart-clear')!.addEventListener('click', () => this.term.clear());
    this.pauseButton.addEventListener('click', () => this.setPaused(!this.paused));
    try {
      this.hideStatus.checked = localStorage.getItem(FILTER_KEY) !== 'false';
    } catch {
      // no storage: the status lines hidden
    }
    this.hideStatus.addEventListener('change', () => {
      if (!this.hideStatus.checked) this.write(this.filter.flush());
      this.showStatusCount();
      try {
        localStorage.setItem(FILTER_KEY, String(this.hideStatus.checked));
      } catch {
        // not kept
      }
    });
  }

  private fitNow(): void {
    try {
      this.fit.fit();
    } catch {
      // not laid out yet
    }
  }

  received(base64: string): void {
    const text = CP1251.decode(fromBase64(base64));
    if (this.paused) this.hold(text);
    else this.show(text);
  }

  note(text: string): void {
    this.write(`\r\n\x1b[2m[${text}]\x1b[0m\r\n`);
  }

  private write(text: string): void {
    if (text !== '') this.term.write(text);
  }

  private show(text: string): void {
    if (!this.hideStatus.checked) {
      this.write(text);
      return;
    }
    this.write(this.filter.push(text, this.timeNs));
    this.showStatusCount();
  }

  private showStatusCount(): void {
    const f = this.filter;
    this.statusText.textContent =
      this.hideStatus.checked && f.hidden > 0 ? `last ${f.last} (${f.hidden} hidden)` : '';
  }

  // While paused the output is kept, the oldest of it given up beyond HELD_MOST.
  private hold(text: string): void {
    this.held.push(text);
    this.heldChars += text.length;
    while (this.heldChars > HELD_MOST) {
      const over = this.heldChars - HELD_MOST;
      const first = this.held[0];
      if (first.length <= over) {
        this.held.shift();
        this.heldChars -= first.length;
        this.dropped += first.length;
      } else {
        this.held[0] = first.slice(over);
        this.heldChars -= over;
        this.dropped += over;
      }
    }
    this.heldText.textContent =
      this.dropped > 0 ? `${this.heldChars} bytes held, ${this.dropped} older given up` : `${this.heldChars} bytes held`;
  }

  private setPaused(paused: boolean): void {
    this.paused = paused;
    this.pauseButton.textContent = paused ? 'Resume output' : 'Pause output';
    this.pauseButton.setAttribute('aria-pressed', String(paused));
    if (paused) {
      this.heldText.textContent = '0 bytes held';
      return;
    }
    this.heldText.textContent = '';
    if (this.dropped > 0) this.note(`${this.dropped} older bytes were not kept while paused`);
    const text = this.held.join('');
    this.held = [];
    this.heldChars = 0;
    this.dropped = 0;
    this.show(text);
  }

  // The line typed is sent with the line end chosen; it stays in the field
  // when there is no board to send it to.
  private sendLine(): void {
    const line = this.input.value;
    const bytes = encodeTyped(line + (ENTER[this.enter.value] ?? '\r\n'));
    if (!this.send({ t: 'uart', data: toBase64(bytes) })) {
      this.sent.textContent = 'not sent: no board';
      return;
    }
    if (line !== '' && this.history[this.history.length - 1] !== line) this.history.push(line);
    if (this.history.length > HISTORY) this.history.shift();
    this.historyAt = this.history.length;
    this.input.value = '';
    this.sent.textContent = `sent: ${line}⏎`;
  }

  // The board's state: its time, and the line errors at the PC end's
  // settings, as vboard words them (none: empty).
  showState(s: StateMessage): void {
    this.timeNs = s.time_ns;
    // A piece held back as a possible status line, given up on.
    const late = this.filter.due(s.time_ns);
    if (late !== '') {
      if (this.paused) this.hold(late);
      else this.write(late);
    }
    const t = s.uart_error ?? '';
    if (this.warning.textContent !== t) this.warning.textContent = t;
    this.warning.hidden = t === '';
  }

  // The PC end's settings as the board has them.
  showLine(line: string): void {
    if (line === this.shownLine) return;
    this.shownLine = line;
    this.lineNow.textContent = line;
    const m = /^(\d+),([5-8])([NOEMS])([12])$/.exec(line);
    if (!m || this.editing) return;
    this.baud.value = m[1];
    this.bits.value = m[2];
    this.parity.value = m[3];
    this.stop.value = m[4];
  }

  private apply(): void {
    const baud = this.baud.value.trim();
    const settings = `${baud},${this.bits.value}${this.parity.value}${this.stop.value}`;
    this.send({ t: 'uart_line', settings });
  }

  // The whole scrollback as text, one line per row.
  text(): string {
    const buf = this.term.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? '');
    return lines.join('\n');
  }
}
