// The PC's end of the board's UART in a terminal widget: bytes from the board
// are shown as they arrive (garbled, as on a real line, when the two ends'
// settings differ), keys typed into it are sent, and the PC end's line
// settings are shown and can be changed. The board's texts are Windows-1251,
// so bytes are shown and typed in that code page: each byte is one character,
// and a garbled byte shows as the character it became.

import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

import type { Send } from './board';
import { fromBase64, toBase64 } from './protocol';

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

export class UartTerminal {
  readonly term: Terminal;
  private readonly fit = new FitAddon();
  private readonly baud = document.getElementById('uart-baud') as HTMLInputElement;
  private readonly bits = document.getElementById('uart-bits') as HTMLSelectElement;
  private readonly parity = document.getElementById('uart-parity') as HTMLSelectElement;
  private readonly stop = document.getElementById('uart-stop') as HTMLSelectElement;
  private readonly enter = document.getElementById('uart-enter') as HTMLSelectElement;
  private readonly echo = document.getElementById('uart-echo') as HTMLInputElement;
  private readonly lineNow = document.getElementById('uart-line-now') as HTMLElement;
  private shownLine = '';
  private editing = false;

  constructor(
    private readonly send: Send,
    host: HTMLElement,
  ) {
    this.term = new Terminal({
      convertEol: false,
      cursorBlink: true,
      scrollback: 2000,
      fontFamily: 'ui-monospace, "DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
      fontSize: 13,
      theme: { background: '#0d1117', foreground: '#d7dde5', cursor: '#b2cc40' },
    });
    this.term.loadAddon(this.fit);
    this.term.open(host);
    new ResizeObserver(() => this.fitNow()).observe(host);
    this.fitNow();

    this.term.onData((data) => {
      const text = data.replace(/\r/g, ENTER[this.enter.value] ?? '\r\n');
      const bytes = encodeTyped(text);
      if (bytes.length === 0) return;
      if (this.send({ t: 'uart', data: toBase64(bytes) }) && this.echo.checked) {
        this.term.write(text.replace(/\r?\n/g, '\r\n'));
      }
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
  }

  private fitNow(): void {
    try {
      this.fit.fit();
    } catch {
      // not laid out yet
    }
  }

  received(base64: string): void {
    this.term.write(CP1251.decode(fromBase64(base64)));
  }

  note(text: string): void {
    this.term.write(`\r\n\x1b[2m[${text}]\x1b[0m\r\n`);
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
