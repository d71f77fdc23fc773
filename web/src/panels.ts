// The panels beside the board: virtual time and its speed (real time, a
// factor faster, as fast as it goes, paused, one step), the last reset, the
// log of the board's event lines, and the downloads.

import type { Send } from './board';
import type { EventKind, StateMessage } from './protocol';

export function formatVirtualTime(ns: number): string {
  const s = ns / 1e9;
  if (s < 60) return `${s.toFixed(3)} s`;
  const m = Math.floor(s / 60);
  const rest = s - m * 60;
  if (m < 60) return `${m} min ${rest.toFixed(3).padStart(6, '0')} s`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, '0')} min ${rest.toFixed(1).padStart(4, '0')} s`;
}

function formatRatio(r: number): string {
  if (!Number.isFinite(r) || r <= 0) return '–';
  return r >= 10 ? `×${r.toFixed(0)}` : `×${r.toFixed(2)}`;
}

export class TimePanel {
  private readonly vtime = document.getElementById('vtime') as HTMLOutputElement;
  private readonly ratio = document.getElementById('ratio') as HTMLOutputElement;
  private readonly factor = document.getElementById('factor') as HTMLInputElement;
  private readonly reach = document.getElementById('reach') as HTMLOutputElement;
  private readonly pause = document.getElementById('pause') as HTMLButtonElement;
  private readonly step = document.getElementById('step') as HTMLButtonElement;
  private readonly stepMs = document.getElementById('step-ms') as HTMLInputElement;
  private readonly cause = document.getElementById('reset-cause') as HTMLElement;
  private readonly count = document.getElementById('reset-count') as HTMLElement;
  private readonly radios = [...document.querySelectorAll<HTMLInputElement>('input[name="speed"]')];
  private paused = false;
  // The speed just chosen, until a state shows it (or a second has passed): a
  // state already on its way when the choice was sent still shows the old
  // one, and must not mark it again under the user's click.
  private chosen: { mode: string; at: number } | null = null;

  // While paused the speed it was running at stays marked, and Resume goes
  // back to it; choosing a speed, the marked one too, runs the board at it.
  constructor(private readonly send: Send) {
    for (const r of this.radios) r.addEventListener('click', () => r.checked && this.choose(r.value));
    this.factor.addEventListener('change', () => {
      this.radios.find((r) => r.value === 'fast')!.checked = true;
      this.choose('fast');
    });
    this.pause.addEventListener('click', () => this.send(this.paused ? { t: 'resume' } : { t: 'pause' }));
    this.step.addEventListener('click', () => {
      const ms = Math.round(Number(this.stepMs.value));
      if (!(ms >= 1 && ms <= 10000)) {
        this.stepMs.setCustomValidity('1 to 10000 ms');
        this.stepMs.reportValidity();
        return;
      }
      this.stepMs.setCustomValidity('');
      this.send({ t: 'step', ms });
    });
  }

  // The factors offered go as far as the engine gives, not beyond.
  private clampFactor(): number {
    const f = Math.min(Number(this.factor.max) || 1000, Math.max(1, Number(this.factor.value) || 1));
    this.factor.value = String(f);
    return f;
  }

  private choose(mode: string): void {
    this.chosen = { mode, at: performance.now() };
    if (mode === 'fast') this.send({ t: 'speed', mode: 'fast', factor: this.clampFactor() });
    else if (mode === 'realtime' || mode === 'max') this.send({ t: 'speed', mode });
  }

  showState(s: StateMessage): void {
    this.paused = s.mode === 'paused';
    this.vtime.value = formatVirtualTime(s.time_ns);
    this.vtime.dataset.timeNs = String(s.time_ns);
    this.ratio.value = this.paused ? 'paused' : formatRatio(s.ratio);
    if (this.chosen && (s.mode === this.chosen.mode || performance.now() - this.chosen.at > 1000)) this.chosen = null;
    const radio = this.radios.find((r) => r.value === s.mode);
    if (radio && !radio.checked && !this.chosen) radio.checked = true;
    const most = s.reach > 0 ? Math.min(1000, Math.max(1, Math.floor(s.reach))) : 1000;
    this.factor.max = String(most);
    this.reach.value = s.reach > 0 ? `(${formatRatio(s.reach)})` : '';
    if (s.mode === 'fast' && document.activeElement !== this.factor && s.factor >= 1) {
      this.factor.value = String(Math.min(s.factor, most));
    }
    this.pause.textContent = this.paused ? 'Resume' : 'Pause';
    this.step.disabled = !this.paused;
    this.cause.textContent = `${s.reset.cause} at ${formatVirtualTime(s.reset.time_ns)}`;
    this.count.textContent = String(s.reset.count);
  }
}

// The board's event lines in two lists: the resets, the Ethernet settings
// and the page's own lines in one, the pins (LEDs, buzzer) in the other, each
// with its own bound, so that a pin that keeps changing (LED5 with every UART
// byte) never pushes the boot out. The kinds of vboard run --events can be
// hidden; the choice is kept for the next visit.
const PIN_LINES = 500;
const OTHER_LINES = 200;
const PIN_KINDS: readonly string[] = ['led', 'buzzer'];
const HIDDEN_KEY = 'vboard.events.hidden';

class LogList {
  // The board's lines carry their virtual time, so a line seen again (the
  // backlog vboard sends a page that connects again) is the same line.
  private readonly seen = new Set<string>();

  constructor(
    readonly list: HTMLOListElement,
    private readonly most: number,
  ) {}

  add(text: string, kind: string, board: boolean): void {
    if (board) {
      if (this.seen.has(text)) return;
      this.seen.add(text);
      if (this.seen.size > 4 * this.most) this.seen.delete(this.seen.values().next().value as string);
    }
    const atEnd = this.list.scrollTop + this.list.clientHeight >= this.list.scrollHeight - 4;
    const li = document.createElement('li');
    li.textContent = text;
    li.dataset.kind = kind;
    if (!board || kind === 'page') li.className = 'page';
    this.list.append(li);
    while (this.list.childElementCount > this.most) this.list.firstElementChild!.remove();
    if (atEnd) this.list.scrollTop = this.list.scrollHeight;
  }

  clear(): void {
    this.list.replaceChildren();
  }
}

export class EventLog {
  private readonly panel = document.getElementById('log-panel') as HTMLElement;
  private readonly others = new LogList(document.getElementById('log') as HTMLOListElement, OTHER_LINES);
  private readonly pins = new LogList(document.getElementById('log-pins') as HTMLOListElement, PIN_LINES);
  private readonly boxes = [...document.querySelectorAll<HTMLInputElement>('#log-kinds input[data-kind]')];

  constructor() {
    document.getElementById('log-clear')!.addEventListener('click', () => {
      this.others.clear();
      this.pins.clear();
    });
    let hidden: string[] = [];
    try {
      hidden = (localStorage.getItem(HIDDEN_KEY) ?? '').split(',');
    } catch {
      // no storage: every kind shown
    }
    for (const box of this.boxes) {
      box.checked = !hidden.includes(box.dataset.kind!);
      box.addEventListener('change', () => this.showKinds());
    }
    this.showKinds();
  }

  // A line from vboard, of the kind it names (an older vboard names none).
  boardLine(text: string, kind: EventKind | undefined): void {
    (PIN_KINDS.includes(kind ?? '') ? this.pins : this.others).add(text, kind ?? 'board', true);
  }

  // A line of the page's own (the second argument names it so at the callers).
  add(text: string, _kind: 'page' = 'page'): void {
    this.others.add(text, 'page', false);
  }

  private showKinds(): void {
    const hidden = this.boxes.filter((b) => !b.checked).map((b) => b.dataset.kind!);
    this.panel.dataset.hide = hidden.join(' ');
    try {
      localStorage.setItem(HIDDEN_KEY, hidden.join(','));
    } catch {
      // not kept
    }
  }
}

export function setUpDownloads(): void {
  const link = document.getElementById('dl-screenshot') as HTMLAnchorElement;
  const scale = document.getElementById('dl-scale') as HTMLSelectElement;
  scale.addEventListener('change', () => (link.href = `/screenshot.png?scale=${scale.value}`));
}

export function showRecording(s: StateMessage): void {
  (document.getElementById('recording') as HTMLElement).hidden = !s.recording;
}
