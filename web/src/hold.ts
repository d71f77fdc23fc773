// Whether gdb holds the board: while it does, the page says "held by gdb",
// and what is done on the page waits in vboard until the board runs again.

import type { GdbMessage } from './protocol';

export class HoldView {
  private readonly badge = document.getElementById('gdb-held') as HTMLElement;
  private readonly board = document.getElementById('board') as HTMLElement;
  private readonly ratio = document.getElementById('ratio') as HTMLOutputElement;

  // Unknown (shown as not held) while there is no connection to the board.
  show(m: GdbMessage | null): void {
    const held = m !== null && m.held;
    this.badge.hidden = !held;
    this.board.dataset.held = String(held);
    // A held board runs at no speed; the next state measures it again.
    if (held) this.ratio.value = '–';
  }
}
