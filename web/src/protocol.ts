// The messages between this page and `vboard serve`, one JSON object per
// WebSocket text frame, named by its field "t".

export type ButtonName = 'SELECT' | 'UP' | 'DOWN' | 'LEFT' | 'RIGHT';
export type SpeedMode = 'realtime' | 'fast' | 'max' | 'paused';
export type Ps2Device = 'keyboard' | 'mouse' | 'none';
export type MouseButton = 'left' | 'right' | 'middle';

export interface HelloMessage {
  t: 'hello';
  version: number;
  leds: number[];
  buttons: ButtonName[];
}

export interface LcdMessage {
  t: 'lcd';
  time_ns: number;
  backlight: boolean;
  pixels: string; // base64 of 64 rows x 16 bytes, bit 7 of a row's first byte is column 0
}

export interface StateMessage {
  t: 'state';
  time_ns: number;
  mode: SpeedMode;
  factor: number;
  ratio: number;
  reach: number; // virtual/wall speed of the board running flat out on its engine (0: not measured yet)
  leds: Record<string, boolean>;
  buzzer: boolean;
  reset: { cause: string; time_ns: number; count: number };
  uart_line: string;
  ps2: Ps2Device;
  sa2: boolean;
  adc_mv: number;
  loopback: boolean;
  recording: boolean;
  // Newer fields, absent from an older vboard's state.
  pulse?: PulseMeter;
  uart_error?: string; // while the PC end sees line errors; empty otherwise
}

// The meter on the pulse output (PB13), as the terminal view shows it.
export interface PulseMeter {
  running: boolean;
  duty: number; // 0 to 1, of the last whole period
  period_ns: number;
  volts: number; // what an RC filter (100 ms) on the pin shows
}

// The kinds of vboard run --events, and "page": lines on the pages' inputs.
export type EventKind = 'reset' | 'led' | 'buzzer' | 'ethernet' | 'page';

export interface EventMessage {
  t: 'event';
  text: string;
  kind?: EventKind; // absent from an older vboard
}

export interface UartMessage {
  t: 'uart';
  data: string; // base64
}

// Whether gdb holds the board (its inputs wait meanwhile).
export interface GdbMessage {
  t: 'gdb';
  held: boolean;
}

export type ServerMessage = HelloMessage | LcdMessage | StateMessage | EventMessage | UartMessage | GdbMessage;

export type PageMessage =
  | { t: 'button'; name: ButtonName; down: boolean }
  | { t: 'turn'; steps: number }
  | { t: 'key'; code: string; down: boolean }
  | { t: 'mouse'; dx: number; dy: number }
  | { t: 'mouse_button'; button: MouseButton; down: boolean }
  | { t: 'uart'; data: string }
  | { t: 'uart_line'; settings: string }
  | { t: 'sa2'; encoder: boolean }
  | { t: 'ps2'; device: Ps2Device }
  | { t: 'adc'; mv: number }
  | { t: 'loopback'; on: boolean }
  | { t: 'reset' }
  | { t: 'speed'; mode: 'realtime' | 'fast' | 'max'; factor?: number }
  | { t: 'pause' }
  | { t: 'resume' }
  | { t: 'step'; ms: number };

export const PROTOCOL_VERSION = 1;

// The largest encoder turn one message may carry.
export const MAX_TURN_STEPS = 100;

export function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
  return btoa(s);
}

export function fromBase64(text: string): Uint8Array {
  const s = atob(text);
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
  return bytes;
}

// Reads one frame from the server; null for anything that is not a message
// object with a name (the page ignores those rather than failing).
export function parseServerMessage(text: string): ServerMessage | null {
  try {
    const m = JSON.parse(text) as unknown;
    if (typeof m === 'object' && m !== null && typeof (m as { t?: unknown }).t === 'string') {
      return m as ServerMessage;
    }
  } catch {
    // fall through
  }
  return null;
}
