import { describe, expect, it, vi } from 'vitest';
import type { Phase } from '../src/finalize/finalizeTracker';
import { statusToast, stepLine, type StatusActions } from '../src/finalize/statusToast';
import type { ProviderReadiness } from '../src/gates/featureGates';

const act: StatusActions = {
  openRecording: vi.fn(),
  openSession: vi.fn(),
  resume: vi.fn(),
  copyPrompt: vi.fn(),
  wantAi: vi.fn(),
  labelSpeakers: vi.fn(),
  later: vi.fn(),
  retry: vi.fn(),
  rerun: vi.fn(),
  keepAsIs: vi.fn(),
  generateSummary: vi.fn(),
};
const ai = (state: string, configured = false): ProviderReadiness => ({ configured, state, provider: null, hint: null });
const labels = (phase: Phase, readiness = ai('Missing')) => statusToast(phase, false, null, readiness, act)?.actions?.map((a) => a.label);

describe('session-status toast', () => {
  it.each([
    ['diarizing', 'Identifying speakers · step 5 of 10'],
    ['polishing', 'Polishing transcript · step 1 of 10'],
    ['finalizing', 'Finalizing audio · step 1 of 10'],
    ['compressing', 'Compressing audio · step 9 of 10'],
  ])('numbers the stage %s as "%s"', (stage, line) => {
    expect(stepLine(stage)).toBe(line);
  });

  it('shows a recording outside the record view and nothing on it', () => {
    const snap = { state: 'recording', session_id: 's', live_mode_label: 'off' } as never;
    const toast = statusToast({ kind: 'recording', snap }, false, null, ai('Missing'), act);
    expect(toast?.title).toBe('Recording');
    expect(toast?.body).toBe('Transcript will be ready after recording.');
    expect(toast?.actions?.map((a) => a.label)).toEqual(['Open']);
    expect(statusToast({ kind: 'recording', snap }, true, null, ai('Missing'), act)).toBeNull();
  });

  it('says the meeting waits for the labels, counts the voices and lets a dismissal continue like Later', () => {
    const toast = statusToast({ kind: 'needs-labels', sessionId: 's', title: null, clusters: [1, 2] }, false, null, ai('Missing'), act);
    expect(toast?.title).toBe('Recording waits for your labels');
    expect(toast?.body).toBe('2 new voices to label · Tavik finishes the meeting once you label them or choose Later');
    toast?.onDismiss?.();
    expect(act.later).toHaveBeenCalledWith('s', null);
    const one = statusToast({ kind: 'needs-labels', sessionId: 's', title: 'Standup', clusters: [0] }, false, null, ai('Missing'), act);
    expect(one?.title).toBe('Standup waits for your labels');
    expect(one?.body).toBe('1 new voice to label · Tavik finishes the meeting once you label it or choose Later');
    expect(`${one?.title} ${one?.body}`).not.toMatch(/ready/i);
  });

  it('offers the copy prompt and AI set-up when no provider could summarise', () => {
    const done: Phase = { kind: 'done', sessionId: 's', title: 'Call', summary: { hadAi: false } };
    const toast = statusToast(done, false, null, ai('Missing'), act);
    expect(toast?.title).toBe('Call transcribed ✓');
    expect(toast?.body).toBe('Transcribed · no AI summary');
    expect(labels(done)).toEqual(['Open', 'Copy prompt', 'Want AI? →']);
    expect(labels(done, ai('Configured', true))).toEqual(['Open', 'Generate summary']);
    expect(statusToast(done, false, null, ai('VaultLocked'), act)?.body).toBe('Transcribed · unlock the vault to summarize');
    const summarised = statusToast({ ...done, summary: { hadAi: true } }, false, null, ai('Missing'), act);
    expect(summarised?.title).toBe('Call ready ✓');
    expect(summarised?.body).toBe('Transcript · summary');
  });

  it('says a meeting finished without a transcript is saved as audio, not transcribed', () => {
    const done: Phase = { kind: 'done', sessionId: 's', title: 'Call', summary: { hadAi: false }, audioOnly: true };
    const toast = statusToast(done, false, null, ai('Missing'), act);
    expect(toast?.title).toBe('Call saved ✓');
    expect(toast?.body).toBe('Audio only · install a speech model in Settings → Providers, then Regen. Transcript');
    expect(labels(done, ai('Configured', true))).toEqual(['Open']);
  });

  it('says a meeting that recorded no audio was saved with none, and offers only to open it', () => {
    const done: Phase = { kind: 'done', sessionId: 's', title: 'Call', summary: { hadAi: false }, noAudio: true };
    const toast = statusToast(done, false, null, ai('Configured', true), act);
    expect(toast?.title).toBe('Call saved ✓');
    expect(toast?.body).toBe('No audio was recorded');
    expect(labels(done, ai('Configured', true))).toEqual(['Open']);
  });

  it('offers a retry after a failed recovery and a resume otherwise', () => {
    const phase: Phase = { kind: 'interrupted', sessionId: 's', title: null, lastStage: 'transcribing' };
    const failed = statusToast(phase, false, { failed: true }, ai('Missing'), act);
    expect(failed?.body).toBe("We couldn't finish processing this recording. Your audio is saved.");
    expect(failed?.actions?.map((a) => a.label)).toEqual(['Retry', 'Keep as-is']);
    const stopped = statusToast(phase, false, null, ai('Missing'), act);
    expect(stopped?.title).toBe("Recording didn't finish");
    expect(stopped?.body).toBe('Stopped at: Transcribing');
  });
});
