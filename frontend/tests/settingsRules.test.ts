import { describe, expect, it } from 'vitest';
import { acceleratorFromEvent, acceleratorKeyCaps } from '../src/settings/accelerator';
import { redactCalendarUrl, refreshResultText } from '../src/settings/calendarText';
import { committedNumber } from '../src/settings/numberField';
import { isPromptDirty, promptSaveProblem, STANDARD_TOO_SHORT, type Prompt } from '../src/settings/promptRules';
import {
  contextTokensToSend,
  isProviderConfigured,
  pickListedModel,
  providerChoices,
  providerRowsInOrder,
  type ProviderRow,
} from '../src/settings/providerRules';
import { downloadStateText, groupSpeechModels, type SpeechModel } from '../src/settings/speechModels';
import { refusedForSessions, tagRowLine } from '../src/settings/tagRules';
import { deletedVoicesText, rematchText, sortVoiceprints, type Voiceprint } from '../src/settings/voiceprintRules';
import type { DownloadQueueItem } from '../src/state/stores';

describe('shortcut capture', () => {
  it.each([
    [{ shiftKey: true, code: 'ShiftLeft', key: 'Shift' }, null],
    [{ ctrlKey: true, altKey: true, code: 'KeyP', key: 'p' }, 'Control+Alt+P'],
    [{ ctrlKey: true, code: 'Semicolon', key: ';' }, null],
    [{ code: 'KeyR', key: 'r' }, null],
    [{ ctrlKey: true, shiftKey: true, metaKey: true, code: 'Digit7' }, 'Control+Shift+Super+7'],
    [{ altKey: true, code: 'F24' }, 'Alt+F24'],
    [{ altKey: true, code: 'F25' }, null],
    [{ ctrlKey: true, code: '', key: 'q' }, 'Control+Q'],
    [{ ctrlKey: true, code: 'ArrowUp' }, 'Control+ArrowUp'],
    [{ ctrlKey: true, code: 'PageDown' }, 'Control+PageDown'],
  ])('%j gives %s', (press, wanted) => {
    expect(acceleratorFromEvent(press)).toBe(wanted);
  });

  it.each([
    ['Control+Alt+P', 'win', ['Ctrl', 'Alt', 'P']],
    ['Control+Super+ArrowLeft', 'mac', ['⌃', '⌘', '←']],
    ['Shift+Super+F5', 'linux', ['Shift', 'Super', 'F5']],
    ['Super+Space', 'win', ['Win', 'Space']],
  ] as const)('%s on %s shows %j', (text, platform, caps) => {
    expect(acceleratorKeyCaps(text, platform)).toEqual(caps);
  });
});

describe('number fields', () => {
  it.each([
    ['-3', 15, 300, 15],
    ['abc', 15, 300, null],
    ['1e3', 15, 300, 300],
    ['', 15, 300, null],
    ['   ', 0, 8, null],
    ['42.6', 15, 300, 43],
    ['Infinity', 0, 8, null],
    ['4', 0, 8, 4],
  ])('"%s" in %i..%i commits %s', (text, min, max, wanted) => {
    expect(committedNumber(text, min, max)).toBe(wanted);
  });
});

const row = (name: string, extra: Partial<ProviderRow> = {}): ProviderRow => ({
  name,
  has_key: false,
  model: null,
  base_url: null,
  context_tokens: null,
  ...extra,
});

describe('provider cards', () => {
  it('lists the five known providers first, placeholders for missing ones, then the rest', () => {
    const ordered = providerRowsInOrder([row('tavik_gateway'), row('openai', { has_key: true }), row('x')]);
    expect(ordered.map((r) => r.name)).toEqual(['groq', 'openai', 'anthropic', 'lm_studio', 'ollama', 'tavik_gateway', 'x']);
    expect(ordered[1].has_key).toBe(true);
    expect(ordered[0]).toEqual(row('groq'));
  });

  it.each([
    [row('tavik_gateway'), true],
    [row('openai'), false],
    [row('openai', { model: 'gpt' }), false],
    [row('openai', { has_key: true }), true],
    [row('ollama'), false],
    [row('ollama', { model: 'llama3.1' }), true],
    [row('unknown', { model: 'm' }), true],
  ])('%j configured: %s', (r, wanted) => {
    expect(isProviderConfigured(r)).toBe(wanted);
  });

  it.each([
    [['a', 'b'], 'b', 'b'],
    [['a', 'b'], 'c', 'a'],
    [[], 'c', 'c'],
    [[], null, ''],
  ])('listed %j with stored %s picks %s', (listed, stored, wanted) => {
    expect(pickListedModel(listed, stored)).toBe(wanted);
  });

  it.each([
    ['ollama', '', 0],
    ['lm_studio', '8192', 8192],
    ['openai', '8192', null],
    ['ollama', '0', 0],
  ])('%s with context "%s" sends %s', (provider, text, wanted) => {
    expect(contextTokensToSend(provider, text)).toBe(wanted);
  });

  it('offers the built-in model, configured providers, and an unconfigured current one', () => {
    const rows = [row('groq'), row('openai', { has_key: true }), row('tavik_gateway')];
    expect(providerChoices(rows, true, 'anthropic')).toEqual(['local', 'openai', 'tavik_gateway', 'anthropic']);
    expect(providerChoices([row('groq')], false, null)).toEqual([]);
    expect(providerChoices([row('groq')], false, 'groq')).toEqual(['groq']);
  });
});

describe('calendar addresses', () => {
  it.each([
    ['https://calendar.example.com/calendar/ical/me%40x.com/private-abc123/basic.ics?x=1#f', 'https://calendar.example.com/calendar/…'],
    ['https://example.com/feeds/basic.ics?token=abc', 'https://example.com/feeds/…'],
    ['https://example.com/feeds/secret-token/', 'https://example.com/feeds/…'],
    ['webcal://p01.example.com/published/2/SECRET', 'webcal://p01.example.com/published/…'],
    ['https://example.com/SECRET.ics', 'https://example.com/…'],
    ['https://example.com/', 'https://example.com/'],
    ['not a url with secret', '…'],
  ])('%s shows as %s', (url, wanted) => {
    expect(redactCalendarUrl(url)).toBe(wanted);
  });

  it.each([
    [{ events_loaded: 1, subscriptions_scanned: 1, errors: [] }, 'Loaded 1 event from 1 calendar.'],
    [{ events_loaded: 12, subscriptions_scanned: 3, errors: ['b: 404'] }, 'Loaded 12 events from 3 calendars (1 error).'],
    [{ events_loaded: 0, subscriptions_scanned: 2, errors: ['a', 'b'] }, 'Loaded 0 events from 2 calendars (2 errors).'],
  ])('%j reads %s', (report, wanted) => {
    expect(refreshResultText(report)).toBe(wanted);
  });
});

const model = (id: string, engine: string, extra: Partial<SpeechModel> = {}): SpeechModel => ({
  id,
  engine,
  display: id,
  multilingual: false,
  bytes: 0,
  license: 'MIT',
  license_url: null,
  active: false,
  installed: false,
  bundled_floor: false,
  profile_copy: false,
  ...extra,
});

describe('speech model groups', () => {
  const models = [model('w1', 'whisper'), model('x1', 'xengine'), model('n1', 'nemotron'), model('s1', 'speechanalyzer')];
  it('orders the engines and hides Whisper outside Nerd Mode', () => {
    expect(groupSpeechModels(models, true).map((g) => g.engine)).toEqual(['speechanalyzer', 'nemotron', 'whisper', 'xengine']);
    expect(groupSpeechModels(models, false).map((g) => g.engine)).toEqual(['speechanalyzer', 'nemotron', 'xengine']);
    expect(groupSpeechModels(models, false)[2].heading).toBe('xengine');
  });
  it('keeps Whisper when one of its models is active', () => {
    const active = [model('w1', 'whisper', { active: true }), model('n1', 'nemotron')];
    expect(groupSpeechModels(active, false).map((g) => g.engine)).toEqual(['nemotron', 'whisper']);
  });
  it('shows Whisper outside Nerd Mode when no other engine offers a model', () => {
    const onlyWhisper = [model('w1', 'whisper'), model('w2', 'whisper')];
    expect(groupSpeechModels(onlyWhisper, false).map((g) => g.models.map((m) => m.id))).toEqual([['w1', 'w2']]);
  });
  it.each([
    [{ state: 'queued' }, false, 'Queued'],
    [{ state: 'retrying', attempt: 2, of: 5 }, false, 'Retrying 2 of 5'],
    [{ state: 'downloading', pct: 0 }, false, 'downloading…'],
    [{ state: 'downloading', pct: 0.5 }, true, 'downloading…'],
    [{ state: 'downloading', pct: 0.426 }, false, '43%'],
    [{ state: 'downloading', pct: 0.004, received_bytes: 276_480, total_bytes: 70_254_592 }, false, '0% · 270 KB of 67 MB'],
    [
      { state: 'downloading', pct: 0, received_bytes: 0, total_bytes: 70_254_592, waiting_for_network: true },
      false,
      'Waiting for the network — 0%',
    ],
    [
      { state: 'downloading', pct: 0, received_bytes: 0, total_bytes: 1_048_576, fetching_again: true },
      false,
      'A resumed file did not match its checksum; fetching it again — 0%',
    ],
  ])('%j reads %s', (phase, indeterminate, wanted) => {
    const item = { id: 'm', kind: 'asr', indeterminate, phase } as DownloadQueueItem;
    expect(downloadStateText(item)).toBe(wanted);
  });
});

const prompt = (id: string, builtin: boolean, directive = 'x'.repeat(50)): Prompt => ({
  id,
  name: id,
  directive_md: directive,
  output: 'sectioned',
  builtin,
});

describe('prompt rules', () => {
  it.each([
    [' ' + 'a'.repeat(39) + ' ', STANDARD_TOO_SHORT],
    ['a'.repeat(40), null],
    ['  ' + 'a'.repeat(40) + '\n', null],
  ])('standard directive %j: %s', (directive, wanted) => {
    expect(promptSaveProblem(prompt('builtin:tavik', true), directive)).toBe(wanted);
  });
  it('lets a user prompt be short', () => {
    expect(promptSaveProblem(prompt('u1', false), 'short')).toBeNull();
  });
  it('counts a built-in name change as no edit', () => {
    const p = prompt('builtin:zoom', true);
    expect(isPromptDirty(p, 'other', p.directive_md)).toBe(false);
    expect(isPromptDirty(prompt('u1', false), 'other', 'x'.repeat(50))).toBe(true);
    expect(isPromptDirty(p, p.name, 'changed')).toBe(true);
  });
});

const voice = (id: string, display_name: string): Voiceprint => ({
  id,
  display_name,
  email: null,
  session_count: 0,
  sample_count: 1,
});

describe('voiceprints', () => {
  it('sorts ignoring case and accents', () => {
    const sorted = sortVoiceprints([voice('1', 'Eve'), voice('2', 'émile'), voice('3', 'adam')]);
    expect(sorted.map((v) => v.display_name)).toEqual(['adam', 'émile', 'Eve']);
  });
  it('names every voice a delete removed', () => {
    const list = [voice('a1', 'Ana'), voice('a2', 'Ana (phone)'), voice('b', 'Bo')];
    expect(deletedVoicesText(list[0], ['a1'], list)).toBe('Deleted Ana.');
    expect(deletedVoicesText(list[0], ['a1', 'a2'], list)).toBe('Deleted 2 voices: Ana, Ana (phone).');
    expect(deletedVoicesText(list[0], undefined, list)).toBe('Deleted Ana.');
  });
  it.each([
    [1, 1, 'Scanned 1 session, labelled 1 new speaker.'],
    [3, 0, 'Scanned 3 sessions, labelled 0 new speakers.'],
    [0, 2, 'Scanned 0 sessions, labelled 2 new speakers.'],
  ])('a rematch of %i sessions with %i matches reads %s', (scanned, matched, wanted) => {
    expect(rematchText({ sessions_scanned: scanned, clusters_matched: matched })).toBe(wanted);
  });
});

describe('tag rows', () => {
  it.each([
    [1, '', '1 session · no prompt'],
    [2, 'Lead with decisions', '2 sessions · prompt'],
    [0, '   ', '0 sessions · no prompt'],
  ])('%i uses with %j read %s', (n, p, wanted) => {
    expect(tagRowLine(n, p)).toBe(wanted);
  });
  it.each([
    ['tag is used by 2 Sessions', true],
    ['vault is locked', false],
  ])('%s refused for sessions: %s', (text, wanted) => {
    expect(refusedForSessions(text)).toBe(wanted);
  });
});
