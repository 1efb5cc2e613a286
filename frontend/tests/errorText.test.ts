import { describe, expect, it } from 'vitest';
import { errorText } from '../src/bridge/errorText';

const cases: [string, unknown, string][] = [
  [
    'friendly text with its code',
    { kind: 'VaultLocked', code: 'TAVIK-E017', message: 'vault locked', friendly: 'The vault is locked. Unlock it to continue.' },
    'The vault is locked. Unlock it to continue. (TAVIK-E017)',
  ],
  [
    'friendly text without a code',
    { kind: 'VaultLocked', code: '', message: 'vault locked', friendly: 'The vault is locked. Unlock it to continue.' },
    'The vault is locked. Unlock it to continue.',
  ],
  [
    'no recording in progress',
    { kind: 'NotRecording', code: 'TAVIK-E001', message: 'not recording', friendly: 'No recording is in progress.' },
    'No recording is in progress. (TAVIK-E001)',
  ],
  ['empty friendly text falls back to the message', { code: 'TAVIK-E002', message: 'disk full', friendly: '' }, 'disk full'],
  ['an object with only a message', { message: 'invalid args `sessionId` for command `read_session`' }, 'invalid args `sessionId` for command `read_session`'],
  ['a plain text rejection', 'Command nope not found', 'Command nope not found'],
  ['null', null, 'null'],
  ['undefined', undefined, 'undefined'],
  ['a number message is shown as text', { message: 404 }, '404'],
  ['a null message falls back to the value', { message: null }, '[object Object]'],
  ['an Error', new Error('boom'), 'boom'],
];

describe('errorText', () => {
  it.each(cases)('%s', (_name, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
