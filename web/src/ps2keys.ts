// The keys of the PS/2 keyboard, by the browser's KeyboardEvent.code: the
// server knows the make and break codes of exactly these.

const NAMED = [
  'Enter', 'Escape', 'Backspace', 'Tab', 'Space',
  'ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
  'CapsLock', 'NumLock',
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
  'Delete', 'Home', 'End', 'PageUp', 'PageDown', 'Insert',
  'NumpadEnter', 'NumpadDivide', 'NumpadMultiply', 'NumpadSubtract', 'NumpadAdd', 'NumpadDecimal',
  'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon', 'Quote',
  'Backquote', 'Comma', 'Period', 'Slash',
];

function range(prefix: string, names: string[]): string[] {
  return names.map((n) => prefix + n);
}

const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split('');
const digits = '0123456789'.split('');
const functionKeys = Array.from({ length: 12 }, (_, i) => String(i + 1));

export const PS2_KEY_CODES: ReadonlySet<string> = new Set([
  ...range('Key', letters),
  ...range('Digit', digits),
  ...range('Numpad', digits),
  ...range('F', functionKeys),
  ...NAMED,
]);

// A short label for the keys shown as held.
export function keyLabel(code: string): string {
  if (code.startsWith('Key')) return code.slice(3);
  if (code.startsWith('Digit')) return code.slice(5);
  if (code.startsWith('Numpad')) return 'KP ' + code.slice(6);
  if (code.startsWith('Arrow')) return { ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→' }[code] ?? code;
  return code.replace(/(Left|Right)$/, (s) => (s === 'Left' ? ' L' : ' R'));
}
