import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { audioWarningToast, sleepGapNotes, sleepPauseSentence, sleptToast } from '../src/toasts/deviceNotices';
import { formatTime } from '../src/state/format';
import { currentToasts, resetToastsForTest, showToast } from '../src/toasts/toastStore';

beforeEach(() => {
  vi.useFakeTimers();
  resetToastsForTest();
});

afterEach(() => {
  resetToastsForTest();
  vi.useRealTimers();
});

const show = (payload: Record<string, unknown>) => {
  const toast = audioWarningToast(payload);
  if (toast) showToast(toast);
};

describe('audio warnings', () => {
  it.each([
    [{ kind: 'mic-failed-over', to: 'USB Mic', id: 7 }, 'audio-mic-failover', 'warning', 'Microphone switched', 'Your mic disappeared; recording continues on “USB Mic”.'],
    [{ kind: 'mic-very-quiet' }, 'audio-mic-very-quiet', 'info', 'Mic level is very low', /Tavik is still recording\.$/],
    [{ kind: 'reconnect-failed', track: 'System' }, 'audio-reconnect-System', 'error', 'System audio capture stopped', /^Reconnecting failed repeatedly\./],
    [{ kind: 'reconnect-failed', track: 'Mic' }, 'audio-reconnect-Mic', 'error', 'Mic capture stopped', /pick a device in the mic selector\.$/],
  ])('%j', (payload, id, severity, title, body) => {
    const toast = audioWarningToast(payload);
    expect(toast).toMatchObject({ id, severity, title });
    expect(toast?.body).toMatch(body);
  });

  it('lets "mic-recovered" take the place of the retrying notice and leave after 5 s', () => {
    show({ kind: 'mic-retrying' });
    show({ kind: 'system-audio-lost' });
    show({ kind: 'mic-recovered' });
    expect(currentToasts().map((t) => t.title)).toEqual(['Mic recovered', 'System audio capture stopped']);
    act(() => vi.advanceTimersByTime(5000));
    expect(currentToasts().map((t) => t.title)).toEqual(['System audio capture stopped']);
  });

  it('shows nothing for a downshifted codec or an unknown kind, and leaves other notices alone', () => {
    show({ kind: 'reconnect-failed', track: 'System' });
    show({ kind: 'reconnect-failed', track: 'Mic' });
    expect(audioWarningToast({ kind: 'codec-downshifted', mac_stem: 'aa_bb' } as never)).toBeNull();
    expect(audioWarningToast({ kind: 'toString' })).toBeNull();
    expect(audioWarningToast(null)).toBeNull();
    expect(currentToasts()).toHaveLength(2);
  });
});

describe('sleep notices', () => {
  const pause = 1_760_000_000;
  const resume = pause + 1800;

  it('says when the computer slept, and whether the recording came back by itself', () => {
    const sentence = `Recording paused while the computer slept (${formatTime(pause)}–${formatTime(resume)})`;
    expect(sleepPauseSentence(pause, resume)).toBe(sentence);
    expect(sleptToast({ paused_at_unix_seconds: pause, resumed_at_unix_seconds: resume, resumed: true })).toEqual({
      id: 'recording-slept',
      severity: 'info',
      title: sentence,
      body: 'Recording resumed when the computer woke.',
    });
    expect(sleptToast({ paused_at_unix_seconds: pause, resumed_at_unix_seconds: resume, resumed: false })).toMatchObject({
      severity: 'warning',
      body: 'The recording could not restart. Press Resume to continue.',
    });
  });

  it('notes each sleep gap whose neighbouring times are known', () => {
    const notes = sleepGapNotes([
      { started_at_unix_seconds: pause - 600, stopped_at_unix_seconds: pause },
      { started_at_unix_seconds: resume, stopped_at_unix_seconds: resume + 60, reason: 'system_sleep' },
      { started_at_unix_seconds: resume + 120, stopped_at_unix_seconds: null, reason: 'user' },
      { started_at_unix_seconds: resume + 500, reason: 'system_sleep' },
      { started_at_unix_seconds: null, reason: 'system_sleep' },
    ]);
    expect(notes).toEqual([sleepPauseSentence(pause, resume)]);
  });
});
