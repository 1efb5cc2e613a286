import { isMacPlatform } from '../appearance/platform';

// Global shortcuts as the back end registers them: modifiers in a fixed order, then one key.

export type KeyPlatform = 'mac' | 'win' | 'linux';

const NAMED_KEYS = new Set([
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Space', 'Tab', 'Enter', 'Backspace', 'Delete', 'Insert',
  'Home', 'End', 'PageUp', 'PageDown',
]);

export interface KeyPress {
  code?: string;
  key?: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
}

function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  return NAMED_KEYS.has(code) ? code : null;
}

/** The accelerator of a key press, or null without a modifier or with a key outside the list. */
export function acceleratorFromEvent(event: KeyPress): string | null {
  const modifiers: string[] = [];
  if (event.ctrlKey) modifiers.push('Control');
  if (event.altKey) modifiers.push('Alt');
  if (event.shiftKey) modifiers.push('Shift');
  if (event.metaKey) modifiers.push('Super');
  if (modifiers.length === 0) return null;
  let code = event.code ?? '';
  if (!code && event.key && /^[a-zA-Z]$/.test(event.key)) code = `Key${event.key.toUpperCase()}`;
  const key = keyName(code);
  return key ? [...modifiers, key].join('+') : null;
}

const MODIFIER_CAPS: Record<KeyPlatform, Record<string, string>> = {
  mac: { Control: '⌃', Alt: '⌥', Shift: '⇧', Super: '⌘' },
  win: { Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift', Super: 'Win' },
  linux: { Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift', Super: 'Super' },
};
const ARROW_CAPS: Record<string, string> = { ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→' };

export function acceleratorKeyCaps(accelerator: string, platform: KeyPlatform): string[] {
  return accelerator
    .split('+')
    .filter((part) => part !== '')
    .map((part) => MODIFIER_CAPS[platform][part] ?? ARROW_CAPS[part] ?? part);
}

export function keyPlatform(): KeyPlatform {
  if (isMacPlatform()) return 'mac';
  return /win/i.test(typeof navigator === 'undefined' ? '' : navigator.userAgent) ? 'win' : 'linux';
}
