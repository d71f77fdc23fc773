// The board around the LCD: its five buttons (held while the pointer or key
// is down), the encoder (dragged round, the mouse wheel, or keys), switch SA2,
// the PS/2 socket, the analog input, the line test connector, the reset
// button, and the LEDs and buzzer lit from the board's state; beside the
// analog input, the meter on the pulse output.

import {
  MAX_TURN_STEPS,
  type ButtonName,
  type PageMessage,
  type Ps2Device,
  type PulseMeter,
  type StateMessage,
} from './protocol';

export type Send = (m: PageMessage) => boolean;

const DEGREES_PER_STEP = 18; // 20 detents a turn
const WHEEL_PIXELS_PER_STEP = 100;
const BUZZER_HZ = 2400;

const BOARD_KEYS: Record<string, ButtonName> = {
  ArrowUp: 'UP',
  ArrowDown: 'DOWN',
  ArrowLeft: 'LEFT',
  ArrowRight: 'RIGHT',
  Enter: 'SELECT',
};

function byId<T extends HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`the page has no #${id}`);
  return el as T;
}

class Buttons {
  private readonly held = new Map<ButtonName, string>(); // button -> what holds it
  private readonly elements = new Map<ButtonName, HTMLButtonElement>();

  constructor(
    private readonly send: Send,
    board: HTMLElement,
  ) {
    for (const el of board.querySelectorAll<HTMLButtonElement>('[data-button]')) {
      const name = el.dataset.button as ButtonName;
      this.elements.set(name, el);
      el.addEventListener('pointerdown', (ev) => {
        if (ev.button !== 0) return;
        el.setPointerCapture(ev.pointerId);
        this.press(name, 'pointer');
        ev.preventDefault();
      });
      const up = () => this.release(name, 'pointer');
      el.addEventListener('pointerup', up);
      el.addEventListener('pointercancel', up);
      el.addEventListener('lostpointercapture', up);
      // A click from the keyboard is handled by the key handler below.
      el.addEventListener('click', (ev) => ev.preventDefault());
    }

    board.addEventListener('keydown', (ev) => {
      const name = this.buttonForKey(ev);
      if (!name) return;
      ev.preventDefault();
      if (!ev.repeat) this.press(name, 'key:' + ev.code);
    });
    board.addEventListener('keyup', (ev) => {
      const name = this.buttonForKey(ev);
      if (!name) return;
      ev.preventDefault();
      this.release(name, 'key:' + ev.code);
    });
    // Nothing stays held when the focus or the window goes elsewhere.
    board.addEventListener('focusout', (ev) => {
      if (!board.contains(ev.relatedTarget as Node | null)) this.releaseAll();
    });
    window.addEventListener('blur', () => this.releaseAll());
  }

  // Arrow keys and Enter are the buttons while the board or one of its
  // buttons has the focus; on a focused button, Space and Enter press that
  // button. Keys on the other controls (the slider, the lists) keep their use.
  private buttonForKey(ev: KeyboardEvent): ButtonName | null {
    if (ev.altKey || ev.ctrlKey || ev.metaKey) return null;
    const target = ev.target as HTMLElement;
    const own = target.dataset?.button as ButtonName | undefined;
    if (own && (ev.code === 'Space' || ev.code === 'Enter' || ev.code === 'NumpadEnter')) return own;
    if (!own && target.id !== 'board') return null;
    return BOARD_KEYS[ev.code] ?? (ev.code === 'NumpadEnter' ? 'SELECT' : null);
  }

  private press(name: ButtonName, by: string): void {
    if (this.held.has(name)) return;
    this.held.set(name, by);
    this.elements.get(name)?.classList.add('down');
    this.send({ t: 'button', name, down: true });
  }

  private release(name: ButtonName, by: string): void {
    if (this.held.get(name) !== by) return;
    this.held.delete(name);
    this.elements.get(name)?.classList.remove('down');
    this.send({ t: 'button', name, down: false });
  }

  releaseAll(): void {
    for (const [name, by] of [...this.held]) this.release(name, by);
  }
}

class Encoder {
  private steps = 0;
  private dragAngle: number | null = null;
  private dragRest = 0;
  private wheelRest = 0;

  constructor(
    private readonly send: Send,
    private readonly knob: HTMLElement,
    private readonly counter: HTMLOutputElement,
    board: HTMLElement,
  ) {
    knob.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0) return;
      knob.setPointerCapture(ev.pointerId);
      knob.focus();
      this.dragAngle = this.angleAt(ev);
      this.dragRest = 0;
      ev.preventDefault();
    });
    knob.addEventListener('pointermove', (ev) => {
      if (this.dragAngle === null) return;
      const a = this.angleAt(ev);
      let delta = a - this.dragAngle;
      if (delta > 180) delta -= 360;
      if (delta < -180) delta += 360;
      this.dragAngle = a;
      this.dragRest += delta;
      const whole = Math.trunc(this.dragRest / DEGREES_PER_STEP);
      if (whole !== 0) {
        this.dragRest -= whole * DEGREES_PER_STEP;
        this.turn(whole);
      }
    });
    const endDrag = () => (this.dragAngle = null);
    knob.addEventListener('pointerup', endDrag);
    knob.addEventListener('pointercancel', endDrag);
    knob.addEventListener('lostpointercapture', endDrag);
    // One step a wheel notch: a line or page of a wheel that counts them,
    // 100 pixels of one that scrolls by pixels, however they are split up.
    knob.addEventListener(
      'wheel',
      (ev) => {
        ev.preventDefault();
        if (ev.deltaY === 0) return;
        const away = -Math.sign(ev.deltaY); // the wheel pushed away from the user: clockwise
        if (ev.deltaMode !== WheelEvent.DOM_DELTA_PIXEL) {
          this.turn(away);
          return;
        }
        this.wheelRest -= ev.deltaY;
        const whole = Math.trunc(this.wheelRest / WHEEL_PIXELS_PER_STEP);
        if (whole !== 0) {
          this.wheelRest -= whole * WHEEL_PIXELS_PER_STEP;
          this.turn(whole);
        }
      },
      { passive: false },
    );
    knob.addEventListener('keydown', (ev) => {
      const step = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1, PageUp: 5, PageDown: -5 }[ev.code];
      if (step === undefined) return;
      ev.preventDefault();
      this.turn(step);
    });
    // Page Up and Page Down turn it from anywhere on the board.
    board.addEventListener('keydown', (ev) => {
      if (ev.target === knob || !(ev.code === 'PageUp' || ev.code === 'PageDown')) return;
      const t = ev.target as HTMLElement;
      if (t.id !== 'board' && !t.dataset.button) return;
      ev.preventDefault();
      this.turn(ev.code === 'PageUp' ? 1 : -1);
    });
  }

  private angleAt(ev: PointerEvent): number {
    const r = this.knob.getBoundingClientRect();
    return (Math.atan2(ev.clientY - (r.top + r.height / 2), ev.clientX - (r.left + r.width / 2)) * 180) / Math.PI;
  }

  private turn(steps: number): void {
    let left = steps;
    while (left !== 0) {
      const part = Math.max(-MAX_TURN_STEPS, Math.min(MAX_TURN_STEPS, left));
      if (!this.send({ t: 'turn', steps: part })) return;
      left -= part;
      this.steps += part;
    }
    this.knob.style.setProperty('--angle', `${this.steps * DEGREES_PER_STEP}deg`);
    this.knob.setAttribute('aria-valuenow', String(this.steps));
    this.knob.setAttribute('aria-valuetext', `${this.steps} steps`);
    this.counter.value = String(this.steps);
  }
}

// The buzzer's tone, through WebAudio, only once the person has asked for it.
class BuzzerSound {
  private ctx: AudioContext | null = null;
  private osc: OscillatorNode | null = null;
  enabled = false;

  set(on: boolean): void {
    if (!this.enabled || !on) {
      this.osc?.stop();
      this.osc = null;
      return;
    }
    if (this.osc) return;
    this.ctx ??= new AudioContext();
    void this.ctx.resume();
    const gain = this.ctx.createGain();
    gain.gain.value = 0.04;
    gain.connect(this.ctx.destination);
    this.osc = this.ctx.createOscillator();
    this.osc.type = 'square';
    this.osc.frequency.value = BUZZER_HZ;
    this.osc.connect(gain);
    this.osc.start();
  }
}

// The pulse output's meter as the terminal view words it.
function pulseText(p: PulseMeter): string {
  if (!p.running) return 'off';
  return `${(100 * p.duty).toFixed(1)}% of ${(p.period_ns / 1e6).toFixed(2)} ms (${p.volts.toFixed(2)} V filtered)`;
}

function setSwitch(el: HTMLElement, on: boolean): void {
  el.setAttribute('aria-checked', String(on));
}

export class Board {
  private readonly buttons: Buttons;
  private readonly sound = new BuzzerSound();
  private readonly sa2 = byId<HTMLButtonElement>('sa2');
  private readonly loopback = byId<HTMLButtonElement>('loopback');
  private readonly ps2 = byId<HTMLSelectElement>('ps2-device');
  private readonly adc = byId<HTMLInputElement>('adc');
  private readonly adcValue = byId<HTMLOutputElement>('adc-value');
  private readonly pulse = byId<HTMLOutputElement>('pulse');
  private readonly buzzer = byId<HTMLElement>('buzzer');
  private adcDragging = false;
  private adcTimer: number | undefined;
  private buzzerOn = false;

  constructor(send: Send) {
    const board = byId<HTMLElement>('board');
    this.buttons = new Buttons(send, board);
    new Encoder(send, byId('knob'), byId('enc-steps'), board);

    byId<HTMLButtonElement>('reset').addEventListener('click', () => send({ t: 'reset' }));
    this.sa2.addEventListener('click', () => {
      const encoder = this.sa2.getAttribute('aria-checked') !== 'true';
      if (send({ t: 'sa2', encoder })) setSwitch(this.sa2, encoder);
    });
    this.loopback.addEventListener('click', () => {
      const on = this.loopback.getAttribute('aria-checked') !== 'true';
      if (send({ t: 'loopback', on })) setSwitch(this.loopback, on);
    });
    this.ps2.addEventListener('change', () => send({ t: 'ps2', device: this.ps2.value as Ps2Device }));

    // The slider sends while it moves, at most every 50 ms, and its last value.
    this.adc.addEventListener('input', () => {
      this.adcDragging = true;
      this.adcValue.value = `${this.adc.value} mV`;
      if (this.adcTimer !== undefined) return;
      this.adcTimer = window.setTimeout(() => {
        this.adcTimer = undefined;
        send({ t: 'adc', mv: Number(this.adc.value) });
      }, 50);
    });
    this.adc.addEventListener('change', () => {
      this.adcDragging = false;
      send({ t: 'adc', mv: Number(this.adc.value) });
    });

    byId<HTMLInputElement>('sound').addEventListener('change', (ev) => {
      this.sound.enabled = (ev.target as HTMLInputElement).checked;
      this.sound.set(this.buzzerOn);
    });
  }

  showState(s: StateMessage): void {
    for (const [led, on] of Object.entries(s.leds)) {
      const el = document.getElementById(`led-${led}`);
      el?.setAttribute('data-on', String(on));
      el?.setAttribute('aria-label', `LED${led} ${on ? 'on' : 'off'}`);
    }
    this.buzzerOn = s.buzzer;
    this.buzzer.dataset.on = String(s.buzzer);
    this.buzzer.setAttribute('aria-label', `buzzer ${s.buzzer ? 'on' : 'off'}`);
    this.sound.set(s.buzzer);
    setSwitch(this.sa2, s.sa2);
    setSwitch(this.loopback, s.loopback);
    if (document.activeElement !== this.ps2) this.ps2.value = s.ps2;
    if (!this.adcDragging && this.adcTimer === undefined) {
      this.adc.value = String(s.adc_mv);
      this.adcValue.value = `${s.adc_mv} mV`;
    }
    if (s.pulse) this.pulse.value = pulseText(s.pulse);
  }

  releaseAll(): void {
    this.buttons.releaseAll();
  }
}
