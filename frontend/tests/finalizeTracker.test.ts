import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const NOW_S = 1_800_000_000;

async function tracker(statuses: Record<string, unknown>[]) {
  const page = await freshPage();
  const queue = [...statuses];
  page.fake.autoAnswer = (cmd) => {
    if (cmd === 'read_finalize_status') return queue.length > 1 ? queue.shift() : queue[0];
    if (cmd === 'summary_load') return null;
    if (cmd === 'recording_snapshot') return null;
    return null;
  };
  const module = await import('../src/finalize/finalizeTracker');
  const stores = await import('../src/state/stores');
  module.subscribePhase(() => {});
  return { ...page, ...module, stores };
}

async function ticks(n: number) {
  for (let i = 0; i < n; i += 1) {
    await act(async () => {
      vi.advanceTimersByTime(1000);
      await flush();
    });
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW_S * 1000);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('finalize phase tracker', () => {
  it('shows a failed run at once from its answer, though its status file never came, and Retry finishes it', async () => {
    const page = await freshPage();
    let runs = 0;
    const stale = { stage: 'finalizing', progress: 0.05, updated_at_unix: NOW_S };
    let status: Record<string, unknown> = stale;
    page.fake.autoAnswer = (cmd) => {
      if (cmd === 'read_finalize_status') return status;
      if (cmd === 'recording_finalize_and_summarize') {
        runs += 1;
        if (runs === 1) {
          throw { kind: 'Io', code: 'TAVIK-E013', message: 'transcribe: io: No space left on device', friendly: 'The disk is full.' };
        }
        status = { stage: 'done', progress: 1, updated_at_unix: NOW_S };
        return { status: 'completed', summary: null };
      }
      return null;
    };
    const t = await import('../src/finalize/finalizeTracker');
    const jobs = await import('../src/session/sessionJobs');
    t.subscribePhase(() => {});
    t.trackFinalize('s1', 'Standup');
    await act(async () => {
      await jobs.runSessionJob('s1', 'cascade', true);
    });
    expect(t.currentPhase()).toEqual({ kind: 'failed', sessionId: 's1', title: 'Standup', reason: 'The disk is full. (TAVIK-E013)' });
    // The stale status the drive kept does not bring "finalizing" back, and a failed run is no
    // longer being finished: the session's actions are open again.
    await ticks(3);
    expect(t.currentPhase().kind).toBe('failed');
    expect(t.isFinalizing(t.currentPhase(), 's1')).toBe(false);

    const { statusToast } = await import('../src/finalize/statusToast');
    const rerun = vi.fn();
    const toast = statusToast(t.currentPhase(), false, null, { state: 'ready' } as never, {
      rerun,
    } as never);
    expect(toast?.title).toBe("Couldn't finish Standup");
    expect(toast?.body).toBe('The disk is full. (TAVIK-E013) Your audio is saved.');
    expect(toast?.actions?.[0].label).toBe('Retry');
    toast?.actions?.[0].onClick();
    expect(rerun).toHaveBeenCalledWith('s1', 'Standup');

    // Retry once there is room: the cascade runs again and the poll follows it to done.
    t.trackFinalize('s1', 'Standup');
    await act(async () => {
      await jobs.runSessionJob('s1', 'cascade', true);
    });
    await ticks(1);
    expect(t.currentPhase()).toEqual({ kind: 'done', sessionId: 's1', title: 'Standup', summary: { hadAi: false } });
    expect(runs).toBe(2);
  });

  it('follows the stages, then reports done with whether a summary was written', async () => {
    const t = await tracker([
      { stage: 'transcribing', progress: 0.3, updated_at_unix: NOW_S },
      { stage: 'done', progress: 1, updated_at_unix: NOW_S },
    ]);
    t.trackFinalize('s1', 'Standup');
    await act(flush);
    expect(t.currentPhase()).toEqual({ kind: 'finalizing', sessionId: 's1', title: 'Standup', stage: 'transcribing', progress: 0.3 });
    await ticks(1);
    expect(t.currentPhase()).toEqual({ kind: 'done', sessionId: 's1', title: 'Standup', summary: { hadAi: false } });
    const polls = t.fake.callsOf('read_finalize_status').length;
    await ticks(3);
    expect(t.fake.callsOf('read_finalize_status').length).toBe(polls);
  });

  it('reports a run finished without a transcript as done with audio only', async () => {
    const t = await tracker([{ stage: 'done', progress: 1, message: 'audio only', updated_at_unix: NOW_S }]);
    t.trackFinalize('s1', 'Standup');
    await act(flush);
    expect(t.currentPhase()).toEqual({ kind: 'done', sessionId: 's1', title: 'Standup', summary: { hadAi: false }, audioOnly: true });
  });

  it('reports a run that found no audio at all as done with no audio', async () => {
    const t = await tracker([{ stage: 'done', progress: 1, message: 'no audio was recorded', updated_at_unix: NOW_S }]);
    t.trackFinalize('s1', 'Standup');
    await act(flush);
    expect(t.currentPhase()).toEqual({ kind: 'done', sessionId: 's1', title: 'Standup', summary: { hadAi: false }, noAudio: true });
  });

  it('turns a status stuck for over 300 s into interrupted at the stage it reached and stops', async () => {
    const t = await tracker([
      { stage: 'transcribing', progress: 0.4, updated_at_unix: NOW_S },
      { stage: 'transcribing', progress: 0.4, updated_at_unix: NOW_S - 301 },
    ]);
    t.trackFinalize('s1', null);
    await act(flush);
    await ticks(1);
    expect(t.currentPhase()).toEqual({ kind: 'interrupted', sessionId: 's1', title: null, lastStage: 'transcribing' });
    const polls = t.fake.callsOf('read_finalize_status').length;
    await ticks(2);
    expect(t.fake.callsOf('read_finalize_status').length).toBe(polls);
  });

  it('keeps polling a session that waits for labels, however old the status', async () => {
    const t = await tracker([{ stage: 'awaiting-labels', message: '[3, 5, "x"]', updated_at_unix: NOW_S - 3600 }]);
    t.trackFinalize('s1', 'Call');
    await act(flush);
    await ticks(3);
    expect(t.currentPhase()).toEqual({ kind: 'needs-labels', sessionId: 's1', title: 'Call', clusters: [3, 5] });
    expect(t.fake.callsOf('read_finalize_status').length).toBeGreaterThanOrEqual(4);
  });

  it.each([
    ['[3, 5, "a"]', [3, 5]],
    ['not json', []],
    ['{"a": 1}', []],
    [null, []],
  ])('reads the clusters of %s as %j', async (message, clusters) => {
    const { parseClusters } = await import('../src/finalize/finalizeTracker');
    expect(parseClusters(message)).toEqual(clusters);
  });

  it('keeps a dismissed needs-labels phase hidden but shows the later done', async () => {
    const t = await tracker([
      { stage: 'awaiting-labels', message: '[1]', updated_at_unix: NOW_S },
      { stage: 'awaiting-labels', message: '[1]', updated_at_unix: NOW_S },
      { stage: 'done', updated_at_unix: NOW_S },
    ]);
    t.trackFinalize('s1', 'Call');
    await act(flush);
    expect(t.currentPhase().kind).toBe('needs-labels');
    t.dismissPhase();
    await ticks(1);
    expect(t.currentPhase().kind).toBe('hidden');
    await ticks(1);
    expect(t.currentPhase().kind).toBe('done');
  });

  it('switches to the recording at once when one starts while another session finishes', async () => {
    const t = await tracker([{ stage: 'transcribing', progress: 0.2, updated_at_unix: NOW_S }]);
    t.trackFinalize('s1', null);
    await act(flush);
    const snap = { state: 'recording', session_id: 's2', started_at_unix_seconds: NOW_S, recorded_ms: 0, clock_running_since_unix_ms: null, live_mode_label: 'off' };
    act(() => t.stores.recordingSnapshotStore.set(snap as never));
    expect(t.currentPhase()).toEqual({ kind: 'recording', snap });
    act(() => t.stores.recordingSnapshotStore.set(null));
    expect(t.currentPhase().kind).toBe('idle');
  });
});
