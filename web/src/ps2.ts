// The devices of the PS/2 socket: the keyboard area, whose keys go to the
// keyboard model by their KeyboardEvent.code while it has the focus, and the
// mouse pad, which captures the pointer and sends its motion and buttons.

import type { Send } from './board';
import type { MouseButton, Ps2Device } from './protocol';
import { keyLabel, PS2_KEY_CODES } from './ps2keys';

export class KeyboardArea {
  private readonly held = new Set<string>();
  private plugged = true;

  constructor(
    private readonly send: Send,
    private readonly area: HTMLElement,
    private readonly heldView: HTMLElement,
  ) {
    area.addEventListener('keydown', (ev) => {
      // Shift+Tab leaves the area, as from any other field; Tab alone is a key.
      if (ev.code === 'Tab' && ev.shiftKey) return;
      if (!PS2_KEY_CODES.has(ev.code)) return;
      ev.preventDefault();
      ev.stopPropagation();
      if (ev.repeat || this.held.has(ev.code) || !this.plugged) return;
      if (this.send({ t: 'key', code: ev.code, down: true })) {
        this.held.add(ev.code);
        this.showHeld();
      }
    });
    area.addEventListener('keyup', (ev) => {
      if (!PS2_KEY_CODES.has(ev.code)) return;
      ev.preventDefault();
      ev.stopPropagation();
      this.up(ev.code);
    });
    area.addEventListener('blur', () => this.releaseAll());
    window.addEventListener('blur', () => this.releaseAll());
  }

  setDevice(device: Ps2Device): void {
    const plugged = device === 'keyboard';
    if (plugged === this.plugged && this.area.dataset.plugged !== undefined) return;
    this.plugged = plugged;
    this.area.dataset.plugged = String(plugged);
    const hint = this.area.querySelector('.hint');
    if (hint) {
      hint.textContent = plugged
        ? "Click here and type: every key goes to the board's PS/2 keyboard. Shift+Tab leaves."
        : 'No keyboard in the PS/2 socket: choose "keyboard" on the board.';
    }
    if (!plugged) this.releaseAll();
  }

  releaseAll(): void {
    for (const code of [...this.held]) this.up(code);
  }

  private up(code: string): void {
    if (!this.held.delete(code)) return;
    this.send({ t: 'key', code, down: false });
    this.showHeld();
  }

  private showHeld(): void {
    this.heldView.textContent = [...this.held].map(keyLabel).join(' + ');
  }
}

const MOUSE_BUTTONS: Record<number, MouseButton> = { 0: 'left', 1: 'middle', 2: 'right' };
const MOTION_INTERVAL_MS = 20;

export class MousePad {
  private plugged = false;
  private lockFailed = false;
  private dx = 0;
  private dy = 0;
  private motionTimer: number | undefined;
  private readonly down = new Set<MouseButton>();

  constructor(
    private readonly send: Send,
    private readonly pad: HTMLElement,
    private readonly hint: HTMLElement,
  ) {
    pad.addEventListener('contextmenu', (ev) => ev.preventDefault());
    pad.addEventListener('mousedown', (ev) => {
      if (!this.plugged) return;
      ev.preventDefault();
      pad.focus();
      // The first click captures the pointer; clicks after it are the mouse's.
      if (!this.locked && !this.lockFailed && ev.button === 0) {
        this.lock();
        return;
      }
      this.button(ev.button, true);
    });
    document.addEventListener('mouseup', (ev) => this.button(ev.button, false));
    document.addEventListener('mousemove', (ev) => {
      if (!this.plugged) return;
      // Without the pointer lock the pad follows the pointer over it.
      if (!this.locked && !(this.lockFailed && pad.matches(':hover'))) return;
      this.move(ev.movementX, ev.movementY);
    });
    // From the keyboard: the arrows move it (with Shift, further), Space is
    // its left button.
    pad.addEventListener('keydown', (ev) => {
      if (!this.plugged || ev.altKey || ev.ctrlKey || ev.metaKey) return;
      const d = ev.shiftKey ? 16 : 4;
      const move = { ArrowLeft: [-d, 0], ArrowRight: [d, 0], ArrowUp: [0, -d], ArrowDown: [0, d] }[ev.code];
      if (move) {
        ev.preventDefault();
        this.move(move[0], move[1]);
      } else if (ev.code === 'Space') {
        ev.preventDefault();
        if (!ev.repeat) this.button(0, true);
      }
    });
    pad.addEventListener('keyup', (ev) => {
      if (ev.code === 'Space') this.button(0, false);
    });
    document.addEventListener('pointerlockchange', () => {
      pad.dataset.locked = String(this.locked);
      if (!this.locked) this.releaseAll();
      this.showHint();
    });
    document.addEventListener('pointerlockerror', () => {
      this.lockFailed = true;
      this.showHint();
    });
    this.showHint();
  }

  private get locked(): boolean {
    return document.pointerLockElement === this.pad;
  }

  setDevice(device: Ps2Device): void {
    this.plugged = device === 'mouse';
    this.pad.dataset.plugged = String(this.plugged);
    if (!this.plugged) {
      if (this.locked) document.exitPointerLock();
      this.releaseAll();
    }
    this.showHint();
  }

  private lock(): void {
    try {
      const p = this.pad.requestPointerLock() as unknown;
      if (p instanceof Promise) p.catch(() => (this.lockFailed = true));
    } catch {
      this.lockFailed = true;
    }
    this.showHint();
  }

  private button(code: number, down: boolean): void {
    const button = MOUSE_BUTTONS[code];
    if (!button || this.down.has(button) === down) return;
    this.flushMotion();
    if (down) this.down.add(button);
    else this.down.delete(button);
    this.send({ t: 'mouse_button', button, down });
  }

  private move(dx: number, dy: number): void {
    this.dx += dx;
    this.dy += dy;
    if (this.motionTimer === undefined) {
      this.motionTimer = window.setTimeout(() => this.flushMotion(), MOTION_INTERVAL_MS);
    }
  }

  private flushMotion(): void {
    window.clearTimeout(this.motionTimer);
    this.motionTimer = undefined;
    const dx = Math.round(this.dx);
    const dy = Math.round(this.dy);
    this.dx -= dx;
    this.dy -= dy;
    if (dx !== 0 || dy !== 0) this.send({ t: 'mouse', dx, dy });
  }

  private releaseAll(): void {
    this.flushMotion();
    for (const b of [...this.down]) {
      this.down.delete(b);
      this.send({ t: 'mouse_button', button: b, down: false });
    }
  }

  private showHint(): void {
    this.hint.textContent = !this.plugged
      ? 'No mouse in the PS/2 socket: choose "mouse" on the board.'
      : this.locked
        ? 'The pointer is the board\'s mouse. Esc lets it go.'
        : this.lockFailed
          ? 'Move over the pad to move the mouse; its buttons are the mouse\'s.'
          : 'Click to capture the pointer; Esc lets it go.';
  }
}
