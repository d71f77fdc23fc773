// The firmware's status line on the UART, "2013.6.11 14:30:5 \r\n> " (the date
// and time it sends with every refresh of the LCD's status line, and its
// prompt), taken out of what the terminal shows, so that the terminal's
// replies stand alone. Works on the stream as it comes: a piece that may be
// the start of a status line is held until the next bytes decide, or until
// the board has run on a while without them (a paused board holds it: its
// line is only cut short). Garbled bytes never match, so a wrong line setting
// shows.

const DIGIT = 'digit';
// The line's parts: what, and how many of it.
const PARTS: readonly [string, number, number][] = [
  [DIGIT, 4, 4], ['.', 1, 1], [DIGIT, 1, 2], ['.', 1, 1], [DIGIT, 1, 2], [' ', 1, 1],
  [DIGIT, 1, 2], [':', 1, 1], [DIGIT, 1, 2], [':', 1, 1], [DIGIT, 1, 2], [' ', 1, 1],
  ['\r', 1, 1], ['\n', 1, 1], ['>', 1, 1], [' ', 1, 1],
];
// How long a piece is held at most, both in virtual time (the rest of a line
// takes 50 ms at 4800 baud) and on the wall clock (vboard gathers the UART's
// bytes for the pages for 20 ms).
const HOLD_NS = 100e6;
const HOLD_WALL_MS = 100;

function isDigit(c: string): boolean {
  return c >= '0' && c <= '9';
}

// At text[at]: a whole status line (its length), the start of one that the
// text ends in ('partial'), or none.
export function statusLineAt(text: string, at: number): number | 'partial' | null {
  let k = at;
  for (const [what, min, max] of PARTS) {
    let n = 0;
    while (n < max && k < text.length && (what === DIGIT ? isDigit(text[k]) : text[k] === what)) {
      n++;
      k++;
    }
    if (k === text.length && n < max) return 'partial';
    if (n < min) return null;
  }
  return k - at;
}

export class StatusLineFilter {
  hidden = 0; // status lines taken out
  last = ''; // the last of them, without its line end and prompt
  private held = '';
  private heldAtNs = 0; // the board's virtual time when it was held
  private heldAtMs = 0;
  private atLineStart = true; // the shown text ends a line
  private breakBefore = false; // what comes next goes on a line of its own

  // The part of `text` to show now; timeNs is the board's virtual time as
  // last heard.
  push(text: string, timeNs: number): string {
    const s = this.held + text;
    const holding = this.held !== '';
    this.held = '';
    let out = '';
    let from = 0;
    for (let i = 0; i < s.length; ) {
      const m = isDigit(s[i]) ? statusLineAt(s, i) : null;
      if (m === null) {
        i++;
        continue;
      }
      out += this.shown(s.slice(from, i));
      if (m === 'partial') {
        // Held since then when it is still the piece held before.
        if (!holding || i > 0) {
          this.heldAtNs = timeNs;
          this.heldAtMs = performance.now();
        }
        this.held = s.slice(i);
        return out;
      }
      this.hidden++;
      this.last = s.slice(i, i + m - 4).trimEnd();
      // A reply the status line followed on the same line ends there.
      if (!this.atLineStart) this.breakBefore = true;
      i += m;
      from = i;
    }
    return out + this.shown(s.slice(from));
  }

  // What is held back and no more bytes decided while the board ran on, to
  // show now; empty when nothing is due.
  due(timeNs: number): string {
    if (this.held === '' || timeNs - this.heldAtNs < HOLD_NS) return '';
    return performance.now() - this.heldAtMs < HOLD_WALL_MS ? '' : this.flush();
  }

  // What is held back, given up on.
  flush(): string {
    const s = this.held;
    this.held = '';
    return this.shown(s);
  }

  private shown(text: string): string {
    if (text === '') return '';
    const before = this.breakBefore ? '\r\n' : '';
    this.breakBefore = false;
    this.atLineStart = text.endsWith('\n');
    return before + text;
  }
}
