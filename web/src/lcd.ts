// The LCD drawn from the module's own pixels: one canvas pixel per LCD pixel
// with a margin of glass around the dot matrix, in the colours of vboard's
// PNG pictures, so the canvas read back equals `--screenshot --scale 1`. The
// browser scales it up by a whole number of device pixels, without smoothing.

export const LCD_WIDTH = 128;
export const LCD_HEIGHT = 64;
export const LCD_BYTES = (LCD_WIDTH / 8) * LCD_HEIGHT;
export const GLASS_MARGIN = 4; // LCD pixels of glass around the dot matrix
export const CANVAS_WIDTH = LCD_WIDTH + 2 * GLASS_MARGIN;
export const CANVAS_HEIGHT = LCD_HEIGHT + 2 * GLASS_MARGIN;

type Rgb = readonly [number, number, number];
// Dark on yellow-green with the backlight on, dark grey on grey with it off.
const LIT_BACK: Rgb = [178, 204, 64];
const LIT_INK: Rgb = [32, 44, 18];
const DARK_BACK: Rgb = [150, 152, 144];
const DARK_INK: Rgb = [52, 54, 50];

// Row-major, 16 bytes a row, bit 7 of a row's first byte is column 0; a set
// bit is a dark pixel.
export function pixelIsDark(bits: Uint8Array, x: number, y: number): boolean {
  return ((bits[y * (LCD_WIDTH / 8) + (x >> 3)] >> (7 - (x & 7))) & 1) === 1;
}

export function paintFrame(image: ImageData, bits: Uint8Array, backlight: boolean): void {
  const back = backlight ? LIT_BACK : DARK_BACK;
  const ink = backlight ? LIT_INK : DARK_INK;
  const data = image.data;
  for (let y = 0; y < CANVAS_HEIGHT; y++) {
    for (let x = 0; x < CANVAS_WIDTH; x++) {
      const px = x - GLASS_MARGIN;
      const py = y - GLASS_MARGIN;
      const dark = px >= 0 && py >= 0 && px < LCD_WIDTH && py < LCD_HEIGHT && pixelIsDark(bits, px, py);
      const c = dark ? ink : back;
      const i = (y * CANVAS_WIDTH + x) * 4;
      data[i] = c[0];
      data[i + 1] = c[1];
      data[i + 2] = c[2];
      data[i + 3] = 255;
    }
  }
}

export class LcdView {
  private readonly ctx: CanvasRenderingContext2D;
  private readonly image: ImageData;
  private bits: Uint8Array = new Uint8Array(LCD_BYTES);
  private backlight = true;
  private drawPending = false;
  private frames = 0;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly frame: HTMLElement,
  ) {
    canvas.width = CANVAS_WIDTH;
    canvas.height = CANVAS_HEIGHT;
    this.ctx = canvas.getContext('2d', { alpha: false })!;
    this.image = this.ctx.createImageData(CANVAS_WIDTH, CANVAS_HEIGHT);
    this.draw();
    new ResizeObserver(() => this.fit()).observe(frame);
    window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => this.fit());
  }

  // A new picture: drawn at the next display refresh, however many come
  // before it.
  show(bits: Uint8Array, backlight: boolean): void {
    if (bits.length !== LCD_BYTES) return;
    this.bits = bits;
    this.backlight = backlight;
    if (this.drawPending) return;
    this.drawPending = true;
    requestAnimationFrame(() => {
      this.drawPending = false;
      this.draw();
    });
  }

  get framesDrawn(): number {
    return this.frames;
  }

  get backlightOn(): boolean {
    return this.backlight;
  }

  private draw(): void {
    paintFrame(this.image, this.bits, this.backlight);
    this.ctx.putImageData(this.image, 0, 0);
    this.canvas.dataset.backlight = String(this.backlight);
    this.frames++;
    this.canvas.dataset.frames = String(this.frames);
  }

  // The largest whole number of device pixels per LCD pixel that fits the
  // frame's width, at least one.
  private fit(): void {
    const dpr = window.devicePixelRatio || 1;
    const room = this.frame.clientWidth * dpr;
    const scale = Math.max(1, Math.floor(room / CANVAS_WIDTH));
    this.canvas.style.width = `${(CANVAS_WIDTH * scale) / dpr}px`;
    this.canvas.style.height = `${(CANVAS_HEIGHT * scale) / dpr}px`;
    this.canvas.dataset.scale = String(scale);
  }
}
