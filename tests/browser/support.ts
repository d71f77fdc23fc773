// What the browser tests share: a fresh `vboard serve` for each test, the
// page driven through its own controls, virtual time moved by pausing and
// stepping (so a test never depends on how fast the machine is), and LCD
// pictures compared pixel for pixel with vboard's own PNGs.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

import { expect, test as base, type Page } from '@playwright/test';
import { PNG } from 'pngjs';

// As in playwright.config.ts: how many times slower the board runs in this build.
export const slowness = Number(process.env.VBOARD_SLOWNESS ?? '1') || 1;

// What the page offers its tests (web/src/main.ts).
declare global {
  interface Window {
    vboardPage: {
      state: () => { time_ns: number; mode: string; reset: { cause: string; count: number } } | null;
      terminalText: () => string;
      framesDrawn: () => number;
      connected: () => boolean;
      send: (m: object) => boolean;
    };
  }
}

export const REPO = path.resolve(__dirname, '../..');
export const GOLDEN = path.join(REPO, 'tests/golden');

// The LCD as the page's canvas holds it: 128 x 64 pixels and 4 of glass
// around them, one canvas pixel each, which is vboard's PNG at scale 1.
export const PICTURE_WIDTH = 136;
export const PICTURE_HEIGHT = 72;
const GLASS = 4;
export const TEXT_ROWS_HEIGHT = GLASS + 7 * 8; // the seven window rows, not the status line
// The status line's date and time but for the last digit of the seconds.
export const STATUS_DATE = { x: GLASS, y: TEXT_ROWS_HEIGHT, width: 19 * 6, height: 8 };

export interface Picture {
  width: number;
  height: number;
  rgb: Uint8Array;
}

export interface BoardServer {
  url: string;
  bin: string;
  dir: string;
}

function vboardBin(): string {
  const bin = process.env.VBOARD_BIN;
  if (!bin) throw new Error('VBOARD_BIN must name the vboard program');
  return bin;
}

// The Cortex-M0 image for --engine thumb (the ctest entry sets VBOARD_IMAGE).
export function vboardImage(): string {
  return process.env.VBOARD_IMAGE ?? path.join(REPO, 'build/cm0/bin/demoboard.elf');
}

async function stop(proc: ChildProcess): Promise<void> {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const gone = new Promise<void>((resolve) => proc.once('exit', () => resolve()));
  proc.kill('SIGTERM');
  const timer = setTimeout(() => proc.kill('SIGKILL'), 3000);
  await gone;
  clearTimeout(timer);
}

// vboard serve on a free port, started by `command` (the program first, or a
// wrapper of it such as prlimit or gdb), and its address; what it prints is
// kept. `input` goes to its standard input, which then stays open for more.
export async function startServe(
  command: string[],
  input?: string,
): Promise<{ proc: ChildProcess; url: string; output: () => string }> {
  const proc = spawn(command[0], command.slice(1), { stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
  if (input !== undefined) proc.stdin!.write(input);
  let out = '';
  let err = '';
  proc.stdout!.on('data', (d) => (out += d));
  proc.stderr!.on('data', (d) => (err += d));
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`vboard serve printed no address:\n${out}${err}`)), 5000);
    const look = () => {
      const m = /vboard: the board is at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    proc.stdout!.on('data', look);
    proc.once('exit', (code) => reject(new Error(`vboard serve exited with ${code}:\n${out}${err}`)));
  });
  return { proc, url, output: () => `${out}\n--- stderr ---\n${err}` };
}

export { stop as stopServe, vboardBin };

// serveArgs: more options of the test's vboard serve (the engine, say).
export const test = base.extend<{ serveArgs: string[]; board: BoardServer; bp: BoardPage }>({
  serveArgs: [[], { option: true }],
  board: async ({ serveArgs }, use, testInfo) => {
    const bin = vboardBin();
    const { proc, url, output } = await startServe([bin, 'serve', '--port', '0', ...serveArgs]);
    fs.mkdirSync(testInfo.outputDir, { recursive: true });
    await use({ url, bin, dir: testInfo.outputDir });
    await stop(proc);
    if (testInfo.status !== testInfo.expectedStatus) {
      await testInfo.attach('vboard serve output', { body: output(), contentType: 'text/plain' });
    }
  },
  bp: async ({ page, board }, use) => {
    const bp = new BoardPage(page, board);
    await bp.open();
    await use(bp);
  },
});

export { expect };

export function readPng(file: string): Picture {
  const png = PNG.sync.read(fs.readFileSync(file));
  return fromRgba(png.width, png.height, png.data);
}

function fromRgba(width: number, height: number, rgba: Uint8Array): Picture {
  const rgb = new Uint8Array(width * height * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
    rgb[j] = rgba[i];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + 2];
  }
  return { width, height, rgb };
}

// vboard's PNGs repeat each LCD pixel scale x scale times: one of each.
export function atScaleOne(p: Picture): Picture {
  const scale = p.width / PICTURE_WIDTH;
  if (!Number.isInteger(scale) || p.height !== PICTURE_HEIGHT * scale) {
    throw new Error(`a ${p.width}x${p.height} picture is no LCD picture`);
  }
  const rgb = new Uint8Array(PICTURE_WIDTH * PICTURE_HEIGHT * 3);
  for (let y = 0; y < PICTURE_HEIGHT; y++) {
    for (let x = 0; x < PICTURE_WIDTH; x++) {
      const from = (y * scale * p.width + x * scale) * 3;
      rgb.set(p.rgb.subarray(from, from + 3), (y * PICTURE_WIDTH + x) * 3);
    }
  }
  return { width: PICTURE_WIDTH, height: PICTURE_HEIGHT, rgb };
}

export function golden(name: string): Picture {
  return atScaleOne(readPng(path.join(GOLDEN, name)));
}

// The pixels that differ in the first `rows` rows, and where the first is.
export function differences(a: Picture, b: Picture, rows = PICTURE_HEIGHT): { count: number; first: string } {
  let count = 0;
  let first = '';
  for (let y = 0; y < rows; y++) {
    for (let x = 0; x < PICTURE_WIDTH; x++) {
      const i = (y * PICTURE_WIDTH + x) * 3;
      if (a.rgb[i] !== b.rgb[i] || a.rgb[i + 1] !== b.rgb[i + 1] || a.rgb[i + 2] !== b.rgb[i + 2]) {
        if (count === 0) first = `(${x}, ${y}): ${a.rgb.subarray(i, i + 3).join(',')} against ${b.rgb.subarray(i, i + 3).join(',')}`;
        count++;
      }
    }
  }
  return { count, first };
}

// Whether the dark pixels of a part are the same, whatever the backlight.
export function sameInk(a: Picture, b: Picture, part: { x: number; y: number; width: number; height: number }): boolean {
  for (let y = part.y; y < part.y + part.height; y++) {
    for (let x = part.x; x < part.x + part.width; x++) {
      const i = (y * PICTURE_WIDTH + x) * 3;
      if (a.rgb[i] < 100 !== b.rgb[i] < 100) return false;
    }
  }
  return true;
}

export function writePng(p: Picture, file: string): void {
  const png = new PNG({ width: p.width, height: p.height });
  for (let i = 0, j = 0; j < p.rgb.length; i += 4, j += 3) {
    png.data[i] = p.rgb[j];
    png.data[i + 1] = p.rgb[j + 1];
    png.data[i + 2] = p.rgb[j + 2];
    png.data[i + 3] = 255;
  }
  fs.writeFileSync(file, PNG.sync.write(png));
}

const run = promisify(execFile);

// How often a test looks again for what it waits for, in milliseconds.
const POLL = [5, 10, 20];

// Runs a scenario on a fresh board with `vboard scenario`; the output folder
// gets its screenshots. Rejects with the runner's report when it fails.
export async function runScenario(board: BoardServer, name: string, yaml: string): Promise<string> {
  const file = path.join(board.dir, `${name}.yaml`);
  fs.writeFileSync(file, yaml);
  return runScenarioFile(board, file);
}

export async function runScenarioFile(board: BoardServer, file: string): Promise<string> {
  const out = path.join(board.dir, path.basename(file, '.yaml'));
  try {
    await run(board.bin, ['scenario', file, '--out', out], { timeout: 20_000 * slowness });
    return out;
  } catch (e) {
    const r = e as { stdout?: string; stderr?: string; code?: number };
    throw new Error(`vboard scenario ${file} failed (${r.code}):\n${r.stdout ?? ''}${r.stderr ?? ''}`);
  }
}

export class BoardPage {
  constructor(
    readonly page: Page,
    readonly board: BoardServer,
  ) {}

  async open(): Promise<void> {
    await this.page.goto(this.board.url);
    await expect(this.page.locator('#link')).toHaveAttribute('data-state', 'open');
    await expect.poll(() => this.page.evaluate(() => window.vboardPage.state() !== null), { intervals: POLL }).toBe(true);
  }

  async timeNs(): Promise<number> {
    return this.page.evaluate(() => window.vboardPage.state()!.time_ns);
  }

  // Stops virtual time with the page's own speed control.
  async pause(): Promise<void> {
    await this.page.getByRole('button', { name: 'Pause', exact: true }).click();
    await expect.poll(() => this.page.evaluate(() => window.vboardPage.state()!.mode), { intervals: POLL }).toBe('paused');
  }

  // Runs `ms` of virtual time, then the board stays paused. Sent through the
  // page's connection rather than its Step button, so that a button, key or
  // pointer held meanwhile stays where it is.
  async step(ms: number): Promise<void> {
    const before = await this.timeNs();
    await this.page.evaluate((n) => window.vboardPage.send({ t: 'step', ms: n }), ms);
    await expect
      .poll(() => this.timeNs(), { intervals: POLL, message: `a step of ${ms} ms` })
      .toBeGreaterThanOrEqual(before + ms * 1e6);
  }

  // Paused at `ms` of virtual time from power-on (the board ran in real time
  // while the page loaded, a fraction of a second).
  async pauseAt(ms: number): Promise<void> {
    await this.pause();
    const now = (await this.timeNs()) / 1e6;
    expect(now).toBeLessThan(ms);
    // In steps the page may ask for (10 s at most each).
    let left = Math.ceil(ms - now);
    while (left > 0) {
      const n = Math.min(left, 5000);
      await this.step(n);
      left -= n;
    }
  }

  // At the main menu with the main loop running (from about 10.2 s on), paused:
  // the page's speed set to as fast as it goes until then.
  async bootToMenu(): Promise<void> {
    await this.page.getByLabel('As fast as it goes').check();
    await expect
      .poll(() => this.timeNs(), { intervals: POLL, message: 'virtual time at the main menu' })
      .toBeGreaterThanOrEqual(10.5e9);
    await this.pause();
  }

  async canvas(): Promise<Picture> {
    const rgba = await this.page.locator('#lcd').evaluate((c: HTMLCanvasElement) => {
      const data = c.getContext('2d')!.getImageData(0, 0, c.width, c.height);
      return { width: data.width, height: data.height, pixels: Array.from(data.data) };
    });
    return fromRgba(rgba.width, rgba.height, Uint8Array.from(rgba.pixels));
  }

  // Waits until the page has drawn the picture (the first `rows` rows of it).
  async expectLcd(want: Picture, what: string, rows = PICTURE_HEIGHT): Promise<void> {
    let last = { count: -1, first: '' };
    try {
      await expect
        .poll(
          async () => {
            last = differences(await this.canvas(), want, rows);
            return last.count;
          },
          { intervals: POLL, message: `the page's LCD shows ${what}` },
        )
        .toBe(0);
    } catch (e) {
      writePng(await this.canvas(), path.join(this.board.dir, 'page-lcd.png'));
      writePng(want, path.join(this.board.dir, 'expected-lcd.png'));
      throw new Error(`${(e as Error).message}\n${last.count} pixels differ, the first at ${last.first}`);
    }
  }

  // The LCD as the server's /screenshot.png shows it now.
  async serverScreenshot(): Promise<Picture> {
    const res = await this.page.request.get(new URL('screenshot.png?scale=1', this.board.url).href);
    expect(res.status()).toBe(200);
    const png = PNG.sync.read(await res.body());
    return fromRgba(png.width, png.height, png.data);
  }

  // One of the board's five buttons clicked with the mouse while paused:
  // held 100 ms of virtual time, then (by default) 150 ms for the firmware to
  // see the release, as a person's click.
  async click(button: string, afterMs = 150): Promise<void> {
    await this.page.getByRole('button', { name: `${button} button` }).hover();
    await this.page.mouse.down();
    await this.step(150);
    await this.page.mouse.up();
    await this.step(afterMs);
  }

  // A key of the focused element held 150 ms of virtual time (a person's
  // press), then 150 ms.
  async key(code: string, afterMs = 150): Promise<void> {
    await this.page.keyboard.down(code);
    await this.step(150);
    await this.page.keyboard.up(code);
    await this.step(afterMs);
  }
}
