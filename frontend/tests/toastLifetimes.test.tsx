import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const NOW_S = 1_800_000_000;

afterEach(() => {
  vi.useRealTimers();
});

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await flush();
  });
}

describe('toasts that report and go', () => {
  it('takes the outcome of a cut down after a few seconds', async () => {
    const { fake } = await freshPage();
    fake.autoAnswer = (cmd) => (cmd === 'truncate_session_after' ? { duration_seconds: 95, chunks_removed: 1 } : null);
    const { ConfirmHost } = await import('../src/confirm/confirmService');
    const { cutAt } = await import('../src/session/TranscriptView');
    const toasts = await import('../src/toasts/toastStore');
    render(<ConfirmHost />);
    vi.useFakeTimers();
    let done = false;
    await act(async () => {
      void cutAt('delete', 's1', { ts: '00:01:30', text: 'bye', endTs: '00:01:35' }).then(() => {
        done = true;
      });
      await flush();
    });
    const confirm = [...document.querySelectorAll('button')].find((b) => b.className.includes('danger'));
    fireEvent.click(confirm as HTMLButtonElement);
    await act(flush);
    expect(done).toBe(true);
    expect(toasts.currentToasts().map((t) => t.title)).toEqual(['Trimmed to 1:35']);
    await advance(6000);
    expect(toasts.currentToasts()).toEqual([]);
  });

  it('does not bring a finished recording’s toast back once it went away', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW_S * 1000);
    const { fake } = await freshPage();
    fake.autoAnswer = (cmd) => (cmd === 'read_finalize_status' ? { stage: 'done', progress: 1, updated_at_unix: NOW_S } : null);
    const { SessionStatusToast } = await import('../src/finalize/SessionStatusToast');
    const tracker = await import('../src/finalize/finalizeTracker');
    const toasts = await import('../src/toasts/toastStore');
    const props = () => ({
      openRecording: () => {},
      recordViewOnScreen: false,
      openSession: () => {},
      resume: () => {},
      copyPrompt: () => {},
      wantAi: () => {},
    });
    const view = render(<SessionStatusToast {...props()} />);
    tracker.trackFinalize('s1', 'Standup');
    await advance(0);
    expect(toasts.currentToasts().map((t) => t.title)).toEqual(['Standup transcribed ✓']);
    await advance(8000);
    expect(toasts.currentToasts()).toEqual([]);
    // The page re-renders for something else (a dialog opens): the toast stays away.
    view.rerender(<SessionStatusToast {...props()} />);
    await advance(0);
    expect(toasts.currentToasts()).toEqual([]);
    expect(screen.queryByText('Standup transcribed ✓')).toBeNull();
  });

  it('goes when its "Label speakers" opens the dialog, and comes back once the dialog lets the finalize go on', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW_S * 1000);
    const { fake } = await freshPage();
    let stage = 'awaiting-labels';
    fake.autoAnswer = (cmd) =>
      cmd === 'read_finalize_status' ? { stage, message: '[1]', progress: 0.75, updated_at_unix: NOW_S } : cmd === 'list_session_speakers' ? [] : null;
    const { SessionStatusToast } = await import('../src/finalize/SessionStatusToast');
    const { LabelSpeakersModal } = await import('../src/finalize/LabelSpeakersModal');
    const tracker = await import('../src/finalize/finalizeTracker');
    const toasts = await import('../src/toasts/toastStore');
    const { ToastStack } = await import('../src/toasts/ToastStack');
    render(
      <>
        <SessionStatusToast
          openRecording={() => {}}
          recordViewOnScreen={false}
          openSession={() => {}}
          resume={() => {}}
          copyPrompt={() => {}}
          wantAi={() => {}}
        />
        <LabelSpeakersModal />
        <ToastStack />
      </>,
    );
    tracker.trackFinalize('s1', 'Call');
    await advance(0);
    expect(toasts.currentToasts().map((t) => t.body)).toEqual(['1 new voice to label · Tavik finishes the meeting once you label it or choose Later']);
    fireEvent.click(screen.getByText('Label speakers'));
    await advance(0);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(toasts.currentToasts()).toEqual([]);
    // The poll goes on while the dialog is open; the same status brings the toast back over it never.
    await advance(3000);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(toasts.currentToasts()).toEqual([]);
    stage = 'summarizing';
    fireEvent.click(screen.getByText('Finish later'));
    await advance(2000);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toasts.currentToasts().map((t) => t.title)).toEqual(['Finishing Call']);
  });
});
