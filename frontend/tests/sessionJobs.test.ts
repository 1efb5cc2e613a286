import { describe, expect, it } from 'vitest';
import { freshPage } from './pageState';

async function jobs(answers: Record<string, () => unknown>) {
  const page = await freshPage();
  page.fake.autoAnswer = (cmd) => {
    const answer = answers[cmd];
    return answer ? answer() : null;
  };
  const module = await import('../src/session/sessionJobs');
  const toasts = await import('../src/toasts/toastStore');
  return { ...page, ...module, toasts };
}

describe('session jobs', () => {
  it('runs the whole pipeline when a summary fails for want of a transcript', async () => {
    const j = await jobs({
      summary_regenerate: () => {
        throw { kind: 'Config', code: 'x', message: 'no Transcript yet', friendly: '' };
      },
    });
    await j.runSessionJob('s1', 'regen-summary', false, 'p1');
    expect(j.fake.callsOf('summary_regenerate').map((c) => c.args)).toEqual([{ sessionId: 's1', promptId: 'p1' }]);
    expect(j.fake.callsOf('recording_finalize_and_summarize').map((c) => c.args)).toEqual([
      { req: { session_id: 's1', skip_label_gate: true } },
    ]);
    expect(j.toasts.currentToasts().map((t) => t.title)).toEqual(['Summary ready']);
    expect(j.isJobRunning('s1')).toBe(false);
  });

  it.each([
    ['session s1: no transcript.md — run transcribe + dedup first', true],
    ['no Transcript yet', true],
    ['transcript too long for the model context', true],
    ['provider rejected the TRANSCRIPT: 429', true],
    ['transcript is empty', true],
    ['provider down', false],
    ['the model answered nothing', false],
  ])('re-runs the whole pipeline for %j: %s', async (message, pipeline) => {
    const j = await jobs({
      summary_regenerate: () => {
        throw { kind: 'Config', code: 'x', message, friendly: '' };
      },
    });
    await j.runSessionJob('s1', 'regen-summary');
    expect(j.fake.callsOf('recording_finalize_and_summarize').length).toBe(pipeline ? 1 : 0);
    expect(j.toasts.currentToasts()[0].title).toBe(pipeline ? 'Summary ready' : 'Summary generation failed');
  });

  it('reports any other summary failure and leaves the set', async () => {
    const j = await jobs({
      summary_regenerate: () => {
        throw { message: 'provider down' };
      },
    });
    await j.runSessionJob('s1', 'regen-summary');
    expect(j.fake.callsOf('recording_finalize_and_summarize')).toEqual([]);
    expect(j.toasts.currentToasts()[0]).toMatchObject({ severity: 'error', title: 'Summary generation failed', body: 'provider down' });
    expect(j.isJobRunning('s1')).toBe(false);
  });

  it('runs one job per session and ignores a second request while the first runs', async () => {
    const page = await freshPage();
    const module = await import('../src/session/sessionJobs');
    const first = module.runSessionJob('s1', 'cascade', true);
    expect(module.isJobRunning('s1')).toBe(true);
    await module.runSessionJob('s1', 'regen-transcript');
    expect(page.fake.callsOf('transcribe')).toEqual([]);
    page.fake.answer('recording_finalize_and_summarize', null);
    await first;
    expect(module.isJobRunning('s1')).toBe(false);
    expect(page.fake.callsOf('stop_recording')).toEqual([]);
  });

  it('says "Nothing to polish" as information when nothing was processed', async () => {
    const j = await jobs({ polish: () => ({ batches: 0, failed_batches: 0, segments_polished: 0 }) });
    await j.runSessionJob('s1', 'polish-transcript');
    expect(j.toasts.currentToasts()[0]).toMatchObject({ severity: 'info', title: 'Nothing to polish' });
    const k = await jobs({ polish: () => ({ batches: 3, failed_batches: 1, segments_polished: 1 }) });
    await k.runSessionJob('s1', 'polish-transcript');
    expect(k.toasts.currentToasts()[0]).toMatchObject({
      severity: 'warning',
      title: 'Transcript partly polished',
      body: '1 segment cleaned · 1 batch failed',
    });
  });
});
