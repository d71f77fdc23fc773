// The page of the virtual board: it connects to `vboard serve`, draws what the
// board shows and sends what the person does to it.

import './style.css';

import { Board } from './board';
import { LcdView } from './lcd';
import { HoldView } from './hold';
import { BoardLink, boardSocketUrl, type LinkState } from './link';
import { EventLog, formatVirtualTime, setUpDownloads, showRecording, TimePanel } from './panels';
import { fromBase64, PROTOCOL_VERSION, type PageMessage, type ServerMessage, type StateMessage } from './protocol';
import { KeyboardArea, MousePad } from './ps2';
import { UartTerminal } from './uart';

const el = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

let link: BoardLink;
const send = (m: PageMessage): boolean => link.send(m);

const lcd = new LcdView(el<HTMLCanvasElement>('lcd'), el('lcd-frame'));
const board = new Board(send);
const keyboard = new KeyboardArea(send, el('keyboard'), el('keys-held'));
const mouse = new MousePad(send, el('mousepad'), el('mouse-hint'));
const uart = new UartTerminal(send, el('terminal'));
const time = new TimePanel(send);
const log = new EventLog();
const hold = new HoldView();
setUpDownloads();

const linkView = el('link');
const linkText = el('link-text');
const backlightText = el('backlight');
let lastState: StateMessage | null = null;
let wasLost = false;
let announceNextState = false;

function onMessage(m: ServerMessage): void {
  switch (m.t) {
    case 'hello':
      if (m.version !== PROTOCOL_VERSION) {
        log.add(`this page speaks version ${PROTOCOL_VERSION} of the board's protocol, vboard ${m.version}`, 'page');
      }
      break;
    case 'lcd':
      lcd.show(fromBase64(m.pixels), m.backlight);
      backlightText.textContent = m.backlight ? 'backlight on' : 'backlight off';
      break;
    case 'state':
      if (announceNextState) {
        log.add(`connected at ${formatVirtualTime(m.time_ns)} of virtual time`, 'page');
        announceNextState = false;
      }
      lastState = m;
      board.showState(m);
      time.showState(m);
      keyboard.setDevice(m.ps2);
      mouse.setDevice(m.ps2);
      uart.showLine(m.uart_line);
      uart.showState(m);
      showRecording(m);
      break;
    case 'event':
      log.boardLine(m.text, m.kind);
      break;
    case 'uart':
      uart.received(m.data);
      break;
    case 'gdb':
      hold.show(m);
      break;
  }
}

function onLinkState(s: LinkState): void {
  linkView.dataset.state = s.kind;
  if (s.kind === 'open') {
    linkText.textContent = 'Connected to the board';
    if (wasLost) uart.note('connected again');
    announceNextState = true;
    wasLost = false;
    return;
  }
  if (s.kind === 'connecting') {
    linkText.textContent = s.attempt > 1 ? `Reconnecting (try ${s.attempt})…` : 'Connecting…';
    return;
  }
  if (!wasLost && s.everOpened) {
    log.add('the connection to the board dropped; reconnecting', 'page');
    uart.note('connection lost');
  }
  wasLost = true;
  hold.show(null);
  board.releaseAll();
  keyboard.releaseAll();
  const why = s.reason ?? (s.everOpened ? 'Connection lost' : 'No board');
  linkText.textContent = `${why}: trying again in ${Math.ceil(s.retryInMs / 1000)} s`;
}

link = new BoardLink(boardSocketUrl(window.location), onMessage, onLinkState);
link.start();

// For the browser tests and for a look from the developer console: what the
// page has drawn and received, read-only, and a way to send a message.
declare global {
  interface Window {
    vboardPage: {
      state: () => StateMessage | null;
      terminalText: () => string;
      framesDrawn: () => number;
      connected: () => boolean;
      send: (m: PageMessage) => boolean;
      // A message handled as if the server had sent it (a test's message
      // arriving at a chosen moment).
      receive: (m: ServerMessage) => void;
    };
  }
}
window.vboardPage = {
  state: () => lastState,
  terminalText: () => uart.text(),
  framesDrawn: () => lcd.framesDrawn,
  connected: () => link.isOpen,
  send,
  receive: onMessage,
};
