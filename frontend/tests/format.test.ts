import { describe, expect, it } from 'vitest';
import {
  currentProvider,
  formatBytes,
  formatClock,
  formatHms,
  formatMinutes,
  providerLabel,
} from '../src/state/format';
import { eyebrowTail } from '../src/session/SessionHeader';

describe('formatters', () => {
  it.each([
    [59.6, '1:00'],
    [3600, '1:00:00'],
    [3725.2, '1:02:05'],
    [61, '1:01'],
    [0, '—'],
    [-5, '—'],
    [null, '—'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
  ])('formatClock(%s) is %s', (seconds, expected) => {
    expect(formatClock(seconds)).toBe(expected);
  });

  it.each([
    [3600, '1h'],
    [3900, '1h 5m'],
    [20, '1m'],
    // The whole minutes of the clock the list shows: 2:37 is 2m, 59.6 s (1:00) is 1m.
    [157, '2m'],
    [150, '2m'],
    [179.6, '3m'],
    [59.6, '1m'],
    [7170, '1h 59m'],
    [7199.6, '2h'],
    [0, '—'],
    [undefined, '—'],
  ])('formatMinutes(%s) is %s', (seconds, expected) => {
    expect(formatMinutes(seconds)).toBe(expected);
  });

  it.each([61, 119.4, 119.6, 157, 179, 1799.5, 3599.4])(
    'the header of a %s s meeting names the minutes its list row shows',
    (seconds) => {
      const listed = formatClock(seconds);
      const header = eyebrowTail({ chunks: [{ duration_seconds: seconds / 2 }, { duration_seconds: seconds / 2 }] }, true);
      expect(header).toBe(` · ${listed.split(':')[0]}m`);
    },
  );

  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [10485760, '10 MB'],
    [1024, '1.0 KB'],
    // The downloads' sizes as the README gives them (tests/readme_models_test.py holds its side).
    [661_919_416, '631 MB'],
    [5_154_941_280, '4.8 GB'],
    [77_691_713, '74 MB'],
    [3_095_033_483, '2.9 GB'],
    [5 * 1024 ** 4 * 2048, '10240 TB'],
    [0, '0 B'],
    [null, '0 B'],
    [-3, '0 B'],
  ])('formatBytes(%s) is %s', (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected);
  });

  it.each([
    [0, '00:00:00'],
    [-4, '00:00:00'],
    [59.9, '00:00:59'],
    [3661, '01:01:01'],
    [360000, '100:00:00'],
  ])('formatHms(%s) is %s', (seconds, expected) => {
    expect(formatHms(seconds)).toBe(expected);
  });

  it.each([
    ['groq', 'Groq'],
    ['openai', 'OpenAI'],
    ['anthropic', 'Anthropic'],
    ['lm_studio', 'LM Studio'],
    ['ollama', 'Ollama'],
    ['tavik_gateway', 'Tavik Cloud (Internal use only)'],
    ['local', 'On this computer'],
    ['mystery', 'mystery'],
    ['toString', 'toString'],
  ])('providerLabel(%s) is %s', (id, expected) => {
    expect(providerLabel(id)).toBe(expected);
  });

  it('takes the machine provider when the field is present, even as null', () => {
    const settings = { default_summary_provider: 'openai' };
    expect(currentProvider(settings, { ai_provider: 'local' })).toBe('local');
    expect(currentProvider(settings, { ai_provider: null })).toBeNull();
    expect(currentProvider(settings, {})).toBe('openai');
    expect(currentProvider(settings, null)).toBe('openai');
    expect(currentProvider(null, null)).toBeNull();
  });
});
