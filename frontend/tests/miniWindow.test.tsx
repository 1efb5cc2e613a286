import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { freshProfile, serveProfile } from './fakeBackend';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const RECORDING = { state: 'recording', session_id: 's1', recorded_ms: 65_000, clock_running_since_unix_ms: null };

async function mountMini(options: { snapshot?: Record<string, unknown> | null; mics?: { id: number; kind: string; description: string }[]; machine?: Record<string, unknown>; overrides?: Record<string, (args: Record<string, unknown>) => unknown> } = {}) {
  const page = await freshPage();
  page.fake.label = 'mini';
  const profile = freshProfile();
  profile.snapshot = options.snapshot ?? null;
  if (options.mics) profile.mics = options.mics;
  profile.machine = options.machine ?? {};
  serveProfile(page.fake, profile, options.overrides ?? {});
  const { PageRoot } = await import('../src/root/PageRoot');
  const live = await import('../src/record/liveTranscript');
  render(<PageRoot label="mini" />);
  await act(flush);
  return { ...page, profile, live };
}

function segment(track: 'mic' | 'system', text: string, startMs: number, isFinal = true) {
  return { track, kind: { type: isFinal ? 'final' : 'interim', text, start_ms: startMs, end_ms: startMs + 500 } };
}

describe('mini window', () => {
  it('reads "--:--" and "No active recording" with no recording, and ⤢ restores the main window', async () => {
    const { fake } = await mountMini();
    expect(document.querySelector('.mini__time')?.textContent).toBe('--:--');
    expect(screen.getByText('No active recording')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Restore main window' }));
    await act(flush);
    expect(fake.callsOf('show_main_window')).toHaveLength(1);
  });

  it('draws its microphone pictogram as a line drawing, not as a glyph a font may lack', async () => {
    await mountMini();
    const mode = document.querySelector('.mini__mode');
    expect(mode?.getAttribute('title')).toBe('microphone');
    expect(mode?.getAttribute('aria-hidden')).toBe('true');
    expect(mode?.querySelector('svg path')).not.toBeNull();
    expect(mode?.textContent?.trim()).toBe('');
  });

  it('shows the clock while recording and says it waits while only the user spoke', async () => {
    const { fake, live } = await mountMini({ snapshot: RECORDING });
    await waitFor(() => expect(document.querySelector('.mini__time')?.textContent).toBe('1:05'));
    expect(document.querySelector('.mini__dot')?.className).toContain('mini__dot--rec');
    act(() => {
      live.resetLiveTranscript('s1');
      fake.emit('transcript:segment', segment('mic', 'my own words', 0));
    });
    expect(screen.getByText('Waiting for others to speak…')).toBeTruthy();
  });

  it('keeps the last six of seven lines of the other side, then the dimmed live line', async () => {
    const { fake, live } = await mountMini({ snapshot: RECORDING });
    act(() => {
      live.resetLiveTranscript('s1');
      for (let i = 1; i <= 7; i += 1) fake.emit('transcript:segment', segment('system', `line ${i}.`, i * 60_000));
      fake.emit('transcript:segment', segment('system', 'still talking', 900_000, false));
    });
    const bubbles = [...document.querySelectorAll('.mini__bubble')].map((b) => b.textContent);
    expect(bubbles).toEqual(['line 2.', 'line 3.', 'line 4.', 'line 5.', 'line 6.', 'line 7.', 'still talking']);
    expect(document.querySelectorAll('.mini__interim')).toHaveLength(1);
    expect(document.querySelector('.mini__interim')?.textContent).toBe('still talking');
  });

  it.each([
    {
      name: 'an unplugged default microphone falls back to the first one listed',
      mics: [
        { id: 3, kind: 'monitor', description: 'Speakers' },
        { id: 9, kind: 'mic', description: 'USB mic' },
        { id: 11, kind: 'mic', description: 'Headset' },
      ],
      machine: { default_mic_source_id: 42 },
      started: 9,
    },
    {
      name: 'the configured microphone is used while it is plugged in',
      mics: [
        { id: 9, kind: 'mic', description: 'USB mic' },
        { id: 11, kind: 'mic', description: 'Headset' },
      ],
      machine: { default_mic_source_id: 11 },
      started: 11,
    },
    { name: 'no microphone at all sends nothing', mics: [{ id: 3, kind: 'monitor', description: 'Speakers' }], machine: {}, started: null },
    { name: 'a microphone id of 0 counts as none', mics: [{ id: 0, kind: 'mic', description: 'Broken' }], machine: {}, started: null },
  ])('quick record: $name', async ({ mics, machine, started }) => {
    const { fake } = await mountMini({ mics, machine });
    await act(flush);
    fireEvent.click(screen.getByText('● Record'));
    await act(flush);
    if (started === null) {
      expect(await screen.findByText('No microphone detected.')).toBeTruthy();
      expect(fake.callsOf('start_recording')).toHaveLength(0);
    } else {
      await waitFor(() => expect(fake.callsOf('start_recording')).toHaveLength(1));
      expect(fake.callsOf('start_recording')[0].args).toEqual({
        req: { mic_source_id: started, system_source_id: null, session_id: null, title: null },
      });
    }
  });

  it('clears the last recording’s captions before a quick record starts the next one', async () => {
    let linesNow = () => -1;
    let linesAtStart: number | null = null;
    const { fake, live } = await mountMini({
      overrides: {
        start_recording: () => {
          linesAtStart = linesNow();
          return null;
        },
      },
    });
    linesNow = () => live.liveTranscriptState().finals.length;
    await act(async () => {
      live.resetLiveTranscript('s0');
      fake.emit('transcript:segment', segment('system', 'the last meeting', 1000));
    });
    expect(linesNow()).toBe(1);
    fireEvent.click(screen.getByText('● Record'));
    await waitFor(() => expect(fake.callsOf('start_recording')).toHaveLength(1));
    expect(linesAtStart).toBe(0);
  });

  it('shows a failed quick start in the friendly error text, cleared by the next attempt', async () => {
    let fail = true;
    await mountMini({
      overrides: {
        start_recording: () => {
          if (fail) throw { kind: 'Audio', code: 'E_MIC_BUSY', message: 'device busy', friendly: 'The microphone is busy' };
          return null;
        },
      },
    });
    fireEvent.click(screen.getByText('● Record'));
    expect(await screen.findByText('The microphone is busy (E_MIC_BUSY)')).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByText('● Record'));
    await waitFor(() => expect(screen.queryByText('The microphone is busy (E_MIC_BUSY)')).toBeNull());
    expect(screen.getByText('No active recording')).toBeTruthy();
  });

  it('keeps the recording when the stop question is declined, and brings the main window when finishing fails', async () => {
    const { fake } = await mountMini({
      snapshot: RECORDING,
      overrides: {
        finish_recording: () => {
          throw 'main window gone';
        },
      },
    });
    fireEvent.click(await screen.findByText('Stop'));
    await screen.findByText('Stop recording?');
    fireEvent.click(screen.getByText('Cancel'));
    await act(flush);
    expect(fake.callsOf('finish_recording')).toHaveLength(0);

    fireEvent.click(screen.getByText('Stop'));
    await screen.findByText('Stop recording?');
    const dialog = screen.getByRole('dialog');
    fireEvent.click([...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Stop') as HTMLButtonElement);
    await waitFor(() => expect(fake.callsOf('finish_recording')).toHaveLength(1));
    await waitFor(() => expect(fake.callsOf('show_main_window')).toHaveLength(1));
  });

  it('pauses and resumes by the snapshot state', async () => {
    const { fake } = await mountMini({ snapshot: { ...RECORDING, state: 'paused' } });
    fireEvent.click(await screen.findByText('Resume'));
    await act(flush);
    expect(fake.callsOf('resume_recording')).toHaveLength(1);
    expect(document.querySelector('.mini__dot')?.className).toContain('mini__dot--paused');
  });

  it('leaves Escape to a dialog of the mini window that takes it, and otherwise goes back to the main window', async () => {
    const { fake } = await mountMini({ snapshot: RECORDING });
    fireEvent.click(await screen.findByText('Stop'));
    await screen.findByText('Stop recording?');
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(screen.queryByText('Stop recording?')).toBeNull();
    expect(fake.callsOf('show_main_window')).toHaveLength(0);
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(fake.callsOf('show_main_window')).toHaveLength(1);
  });

  it('offers Mini in the rail, which asks for the mini window without a question', async () => {
    await freshPage();
    const { Rail } = await import('../src/root/Rail');
    let asked = 0;
    render(
      <Rail
        order={[]}
        routeName="library"
        recordingState={null}
        nerd={false}
        hasCalendar={false}
        onItem={() => {}}
        onSettings={() => {}}
        onMini={() => {
          asked += 1;
        }}
        onReorder={() => {}}
      />,
    );
    const mini = screen.getByText('Mini').closest('button') as HTMLButtonElement;
    expect(mini.disabled).toBe(false);
    expect(mini.title).toBe('Minimize to floating mini-window');
    fireEvent.click(mini);
    expect(asked).toBe(1);
  });
});
