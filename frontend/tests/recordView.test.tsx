import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Args } from '../src/bridge/transport';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const MICS = [
  { id: 3, kind: 'mic', description: 'Headset' },
  { id: 5, kind: 'mic', description: 'Desk mic' },
  { id: 9, kind: 'monitor', description: 'Speakers (monitor)' },
];

interface Options {
  mics?: unknown[];
  machine?: Record<string, unknown>;
  snapshot?: Record<string, unknown> | null;
  seed?: Record<string, unknown>;
  overrides?: Record<string, (args: Args) => unknown>;
}

async function mount(options: Options = {}) {
  const page = await freshPage();
  const { fake } = page;
  const answers: Record<string, (args: Args) => unknown> = {
    recording_snapshot: () => options.snapshot ?? null,
    machine_settings: () => ({ settings: options.machine ?? { default_mic_source_id: 5 }, machine: 'desk' }),
    list_audio_sources: () => options.mics ?? MICS,
    default_recording_title: () => '9:30 AM',
    list_tags: () => [{ id: 't1', name: 'Sales', color_hex: '#DD3131', use_count: 2, prompt_md: '', vocab_md: '' }],
    start_recording: () => ({ state: 'recording', session_id: 'sess-1', live_mode_label: 'whisper' }),
    session_meta_get: () => ({ title: 'Weekly sync', tag_ids: ['t1', 'gone'] }),
    session_notes_load: () => 'earlier notes',
    ...options.overrides,
  };
  fake.autoAnswer = (cmd, args) => (answers[cmd] ? answers[cmd](args) : null);
  const { RecordView } = await import('../src/record/RecordView');
  const live = await import('../src/record/liveTranscript');
  const onProcessingStarted = vi.fn();
  const onDiscarded = vi.fn();
  const view = render(
    <RecordView onProcessingStarted={onProcessingStarted} onDiscarded={onDiscarded} eventSeed={options.seed as never} />,
  );
  await act(flush);
  return { ...page, view, live, onProcessingStarted, onDiscarded };
}

const startButton = () => screen.getByText('● Start recording');

afterEach(() => {
  vi.useRealTimers();
  window.localStorage.clear();
});

describe('record view start form', () => {
  it('fills the default title, picks the stored microphone and starts with the form’s choices', async () => {
    const { fake } = await mount();
    expect((screen.getByPlaceholderText('Meeting title') as HTMLInputElement).value).toBe('9:30 AM');
    expect(screen.getByRole('combobox', { name: 'Microphone' }).textContent).toContain('Desk mic');
    expect(screen.queryByText('Session override — default not changed')).toBeNull();
    fireEvent.click(screen.getByLabelText("I'm the only person on my end"));
    await act(async () => fireEvent.click(startButton()));
    expect(fake.callsOf('start_recording')[0].args.req).toEqual({
      mic_source_id: 5,
      system_source_id: null,
      single_local_speaker: false,
      session_id: null,
      title: '9:30 AM',
      calendar_link: null,
    });
    expect(await screen.findByText('❚❚ Pause recording')).toBeTruthy();
    expect(screen.getByText('waiting for live transcript…')).toBeTruthy();
  });

  it('with an event seed sends its title, tag once and named attendees, and never asks for a default title', async () => {
    const link = { provider: 'ics', event_id: 'e1', recurrence_id: null, planned_start_unix_seconds: 1, planned_end_unix_seconds: 2 };
    const { fake } = await mount({
      seed: {
        title: 'Board review',
        tag_id: 't1',
        calendar_link: link,
        attendees: [{ display_name: ' Ana ' }, { email: 'bo@example.com' }, { display_name: '', email: '' }],
      },
    });
    expect(fake.callsOf('default_recording_title')).toHaveLength(0);
    await act(async () => fireEvent.click(startButton()));
    expect(fake.callsOf('start_recording')[0].args.req).toMatchObject({
      title: 'Board review',
      tag_ids: ['t1'],
      calendar_link: link,
      attendees: [
        { display_name: 'Ana', role: 'other' },
        { display_name: 'bo@example.com', role: 'other' },
      ],
    });
  });

  it('takes a seed that arrives while it is on screen, as a reminder’s “Open” on the record view sends', async () => {
    const link = { provider: 'ics', event_id: 'e2', recurrence_id: null, planned_start_unix_seconds: 1, planned_end_unix_seconds: 2 };
    const { fake, view, onProcessingStarted, onDiscarded } = await mount();
    const field = () => (screen.getByPlaceholderText('Meeting title') as HTMLInputElement).value;
    expect(field()).toBe('9:30 AM');
    const { RecordView } = await import('../src/record/RecordView');
    const seed = { title: 'Design review', tag_id: 't1', calendar_link: link, attendees: [{ display_name: 'Ada' }] };
    view.rerender(<RecordView onProcessingStarted={onProcessingStarted} onDiscarded={onDiscarded} eventSeed={seed} />);
    await act(flush);
    expect(field()).toBe('Design review');
    await act(async () => fireEvent.click(startButton()));
    expect(fake.callsOf('start_recording')[0].args.req).toMatchObject({
      title: 'Design review',
      tag_ids: ['t1'],
      calendar_link: link,
      attendees: [{ display_name: 'Ada', role: 'other' }],
    });
  });

  it('refuses to start without a microphone and shows a failed start under the form', async () => {
    const { fake } = await mount({ mics: [] });
    expect(screen.getByText('No microphones detected.')).toBeTruthy();
    await act(async () => fireEvent.click(startButton()));
    expect(screen.getByText('No microphones detected. Connect a microphone and try again.')).toBeTruthy();
    expect(fake.callsOf('start_recording')).toHaveLength(0);
  });

  it('returns to the form with the error text when the start fails', async () => {
    await mount({
      overrides: {
        start_recording: () => {
          throw { kind: 'AlreadyRecording', code: 'E_ALREADY', message: 'already', friendly: 'A recording is already running' };
        },
      },
    });
    await act(async () => fireEvent.click(startButton()));
    expect(screen.getByText('A recording is already running (E_ALREADY)')).toBeTruthy();
    expect((startButton() as HTMLButtonElement).disabled).toBe(false);
  });
});

async function startRecording(options: Options = {}) {
  const mounted = await mount(options);
  await act(async () => fireEvent.click(startButton()));
  await screen.findByText('❚❚ Pause recording');
  return mounted;
}

describe('live notebook', () => {
  it('saves typed notes before pausing and marks the pause in the captions', async () => {
    const { fake } = await startRecording();
    fireEvent.change(screen.getByPlaceholderText('My notes (markdown supported)…'), { target: { value: 'Budget: yes' } });
    expect(fake.callsOf('session_notes_save')).toHaveLength(0);
    await act(async () => fireEvent.click(screen.getByText('❚❚ Pause recording')));
    const order = fake.calls.map((c) => c.cmd).filter((cmd) => cmd === 'session_notes_save' || cmd === 'pause_recording');
    expect(order).toEqual(['session_notes_save', 'pause_recording']);
    expect(fake.callsOf('session_notes_save')[0].args).toEqual({ sessionId: 'sess-1', markdown: 'Budget: yes' });
    expect(screen.getByText('[paused at 00:00:00]')).toBeTruthy();
    expect(screen.getByText(/PAUSED/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('▶ Resume')));
    expect(fake.callsOf('resume_recording')).toHaveLength(1);
    expect(screen.getByText('❚❚ Pause recording')).toBeTruthy();
  });

  it('shows a recording that paused when its drive filled as paused, with Finish, and its clock never goes back', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_800_000_000_000);
    const { fake } = await startRecording({
      overrides: {
        resume_recording: () => {
          throw { kind: 'TrackFileOpen', code: 'TAVIK-E020', message: 'no space', friendly: 'No space left on device' };
        },
      },
    });
    // 20 s recorded, the page has run 3 s further on its own clock.
    await act(async () =>
      fake.emit('recording:snapshot', { state: 'recording', session_id: 'sess-1', recorded_ms: 20_000, clock_running_since_unix_ms: 1_800_000_000_000 }),
    );
    vi.setSystemTime(1_800_000_003_000);
    await act(async () =>
      fake.emit('recording:snapshot', { state: 'recording', session_id: 'sess-1', recorded_ms: 20_000, clock_running_since_unix_ms: 1_800_000_000_000, live_mode_label: 'x' }),
    );
    expect(screen.getByText(/00:00:23/)).toBeTruthy();
    // The drive filled: the back end paused with 21 s of audio written.
    await act(async () => fake.emit('audio-warning', { kind: 'recording-write-failed', track: 'Mic', message: 'No space left on device' }));
    await act(async () => fake.emit('recording:snapshot', { state: 'paused', session_id: 'sess-1', recorded_ms: 21_000, clock_running_since_unix_ms: null }));
    expect(screen.getByText('✦ Finish & summarize')).toBeTruthy();
    expect(screen.getByText(/00:00:23/)).toBeTruthy();
    // Resume cannot record: the error shows and the recording stays paused, Finish still offered.
    await act(async () => fireEvent.click(screen.getByText('▶ Resume')));
    expect(screen.getByText(/No space left on device/)).toBeTruthy();
    expect(screen.getByText('✦ Finish & summarize')).toBeTruthy();
  });

  it('follows a pause made in the mini window without a pause marker', async () => {
    const { fake } = await startRecording();
    await act(async () => fake.emit('recording:snapshot', { state: 'paused', session_id: 'sess-1', recorded_ms: 4000, clock_running_since_unix_ms: null }));
    expect(screen.getByText('▶ Resume')).toBeTruthy();
    expect(screen.queryByText(/paused at/)).toBeNull();
    await act(async () => fake.emit('recording:snapshot', { state: 'recording', session_id: 'sess-1', recorded_ms: 4000, clock_running_since_unix_ms: 1 }));
    expect(screen.getByText('❚❚ Pause recording')).toBeTruthy();
  });

  it('finishes with the session id as title when the title is empty, and from the finish request too', async () => {
    const { onProcessingStarted, live } = await startRecording({ overrides: { default_recording_title: () => '' } });
    await act(async () => fireEvent.click(screen.getByText('❚❚ Pause recording')));
    fireEvent.click(screen.getByText('✦ Finish & summarize'));
    expect(onProcessingStarted).toHaveBeenCalledWith('sess-1', 'sess-1');
    expect(live.liveTranscriptState().sessionId).toBeNull();
    const { requestFinish } = await import('../src/record/finishSlot');
    const fallback = vi.fn();
    requestFinish('sess-1', fallback);
    expect(fallback).not.toHaveBeenCalled();
    expect(onProcessingStarted).toHaveBeenCalledTimes(2);
  });

  it('puts the previous microphone back when the switch fails, and un-mutes when mute fails', async () => {
    await startRecording({
      overrides: {
        switch_recording_mic: () => {
          throw { message: 'mic source 3 not found' };
        },
        set_mic_muted: () => {
          throw { message: 'not recording' };
        },
      },
    });
    const select = screen.getByRole('combobox', { name: 'Microphone' });
    fireEvent.click(select);
    await act(async () => fireEvent.click(screen.getByRole('option', { name: 'Headset' })));
    expect(select.textContent).toContain('Desk mic');
    expect(screen.getByText('mic source 3 not found')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Mute mic')));
    expect(screen.getByText('Mute mic')).toBeTruthy();
    expect(screen.getByText('not recording')).toBeTruthy();
  });

  it('shows the live level only while recording', async () => {
    const { fake } = await startRecording();
    const meter = () => screen.getByRole('meter', { name: 'Microphone level' }).getAttribute('aria-valuenow');
    await act(async () => fake.emit('recording:mic-level', { peak: 0.25 }));
    expect(meter()).toBe('80');
    await act(async () => fake.emit('recording:mic-level', { peak: -1 }));
    expect(meter()).toBe('0');
    await act(async () => fake.emit('recording:mic-level', { peak: 0.25 }));
    await act(async () => fireEvent.click(screen.getByText('❚❚ Pause recording')));
    expect(fake.listenerCount('recording:mic-level')).toBe(0);
  });

  it('discards after confirmation, and keeps the dialog with the failure when the discard fails', async () => {
    let fail = true;
    const { fake, onDiscarded } = await startRecording({
      overrides: {
        cancel_recording: () => {
          if (fail) throw { message: 'not recording' };
          return null;
        },
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Recording actions' }));
    fireEvent.click(screen.getByText('Discard recording'));
    expect(screen.getByText('Discard recording?')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Discard')));
    expect(screen.getByText('not recording')).toBeTruthy();
    expect(onDiscarded).not.toHaveBeenCalled();
    fail = false;
    await act(async () => fireEvent.click(screen.getByText('Discard')));
    expect(fake.callsOf('cancel_recording')).toHaveLength(2);
    expect(onDiscarded).toHaveBeenCalledTimes(1);
  });
});

describe('attaching to a running recording', () => {
  it('takes up a paused recording with its title, known tags and notes, keeping captions of the same session', async () => {
    const page = await freshPage();
    const live = await import('../src/record/liveTranscript');
    live.resetLiveTranscript('s7');
    const { RecordView } = await import('../src/record/RecordView');
    // Captions of this session that arrived while another view was shown.
    const stopListening = live.subscribeLiveTranscript(() => {});
    await act(flush);
    page.fake.emit('transcript:segment', { track: 'system', kind: { type: 'final', text: 'Kept line.', start_ms: 0, end_ms: 900 } });
    stopListening();
    page.fake.autoAnswer = (cmd) =>
      ({
        recording_snapshot: { state: 'paused', session_id: 's7', recorded_ms: 65_000, clock_running_since_unix_ms: null, live_mode_label: 'whisper', single_local_speaker: true },
        machine_settings: { settings: {}, machine: 'desk' },
        list_audio_sources: MICS,
        list_tags: [{ id: 't1', name: 'Sales', color_hex: '#DD3131', use_count: 2, prompt_md: '', vocab_md: '' }],
        session_meta_get: { title: 'Weekly sync', tag_ids: ['t1', 'gone'] },
        session_notes_load: 'earlier notes',
      })[cmd] ?? null;
    render(<RecordView onProcessingStarted={() => {}} onDiscarded={() => {}} />);
    await act(flush);
    await act(flush);
    expect(screen.getByText('▶ Resume')).toBeTruthy();
    expect(screen.getByText(/PAUSED · 00:01:05/)).toBeTruthy();
    expect((screen.getByPlaceholderText('Untitled meeting') as HTMLInputElement).value).toBe('Weekly sync');
    expect((screen.getByPlaceholderText('My notes (markdown supported)…') as HTMLTextAreaElement).value).toBe('earlier notes');
    expect(document.querySelectorAll('.notebook__tags .tag-chip')).toHaveLength(1);
    expect(screen.getByText('Kept line.')).toBeTruthy();
  });

  it('shows the notes failure in place of the notes and never saves them', async () => {
    const { fake } = await mount({
      snapshot: { state: 'recording', session_id: 's8', recorded_ms: 0, clock_running_since_unix_ms: 1, live_mode_label: 'off' },
      overrides: {
        session_notes_load: () => {
          throw { message: 'locked' };
        },
      },
    });
    await act(flush);
    expect(screen.getByText('These notes could not be opened. locked')).toBeTruthy();
    expect(screen.getByText('Live transcription is unavailable')).toBeTruthy();
    expect(screen.queryByText('waiting for live transcript…')).toBeNull();
    await act(async () => fireEvent.click(screen.getByText('❚❚ Pause recording')));
    expect(fake.callsOf('session_notes_save')).toHaveLength(0);
  });
});

describe('captions', () => {
  it('shows a system interim as the tail of a system final, and as its own line after a pause marker', async () => {
    const { fake, live } = await startRecording();
    await act(async () => {
      fake.emit('transcript:segment', { track: 'system', kind: { type: 'final', text: 'We shipped', start_ms: 61_000, end_ms: 62_000 } });
      fake.emit('transcript:segment', { track: 'system', kind: { type: 'interim', text: 'on time', start_ms: 62_000, end_ms: 63_000 } });
      fake.emit('transcript:segment', { track: 'mic', kind: { type: 'interim', text: 'great', start_ms: 62_000, end_ms: 63_000 } });
    });
    expect(document.querySelector('.turn.them .turn-tail')?.textContent).toBe(' on time …');
    expect(document.querySelector('.turn.them .turn-ts')?.textContent).toBe('00:01:01');
    expect(document.querySelector('.turn.them .who')?.textContent).toBe('Them');
    expect(document.querySelector('.turn--pending')?.textContent).toBe('great …');
    await act(async () => live.addPauseMarker(63_000));
    expect(document.querySelector('.turn-tail')).toBeNull();
    expect(document.querySelector('.turn--interim')?.textContent).toBe('on time …');
  });

  it.each([
    { name: 'at the bottom', fromBottom: 0, follows: true },
    { name: '99 px above the bottom', fromBottom: 99, follows: true },
    { name: '100 px above the bottom', fromBottom: 100, follows: false },
    { name: 'scrolled well up', fromBottom: 400, follows: false },
  ])('follows a new line only while the reader is within 100 px of the bottom: $name', async ({ fromBottom, follows }) => {
    const { fake } = await startRecording();
    const pane = document.querySelector('.notebook__transcript') as HTMLElement;
    Object.defineProperty(pane, 'scrollHeight', { configurable: true, value: 1000 });
    Object.defineProperty(pane, 'clientHeight', { configurable: true, value: 300 });
    Object.defineProperty(pane, 'scrollTop', { configurable: true, value: 700 - fromBottom });
    const scrolled = vi.fn();
    const jsdomHasNone = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = scrolled;
    try {
      await act(async () =>
        fake.emit('transcript:segment', { track: 'system', kind: { type: 'final', text: 'A new line.', start_ms: 1000, end_ms: 2000 } }),
      );
      expect(screen.getByText('A new line.')).toBeTruthy();
      expect(scrolled.mock.calls.length > 0).toBe(follows);
    } finally {
      Element.prototype.scrollIntoView = jsdomHasNone;
    }
  });

  it.each([
    { name: 'shown when the setting is absent', machine: { default_mic_source_id: 5 }, shown: true },
    { name: 'shown when it is on', machine: { default_mic_source_id: 5, show_live_captions: true }, shown: true },
    { name: 'hidden when it is off', machine: { default_mic_source_id: 5, show_live_captions: false }, shown: false },
  ])('lays the captions out beside the notebook only while they are shown: $name', async ({ machine, shown }) => {
    await startRecording({ machine });
    expect(document.querySelector('.rsplit') !== null).toBe(shown);
    expect(document.querySelector('.notebook__transcript') !== null).toBe(shown);
    expect(screen.queryByText('Live captions are hidden') !== null).toBe(!shown);
    expect(screen.getByPlaceholderText('My notes (markdown supported)…')).toBeTruthy();
  });

  it('falls back to the default split for stored values that are not a share', async () => {
    const { storedFraction } = await import('../src/record/ResizableSplit');
    for (const stored of ['1', '0', 'wide', '']) {
      window.localStorage.setItem('tavik.rec.split.v4', stored);
      expect(storedFraction('tavik.rec.split.v4', 0.42)).toBe(0.42);
    }
    window.localStorage.setItem('tavik.rec.split.v4', '0.6');
    expect(storedFraction('tavik.rec.split.v4', 0.42)).toBe(0.6);
  });
});

describe('resizable split', () => {
  it('lets a boost grow the top pane until the user drags, and forgets the drag when the boost goes', async () => {
    const { ResizableSplit } = await import('../src/record/ResizableSplit');
    window.localStorage.setItem('split.test', '0.42');
    const draw = (boost: number | null) => (
      <ResizableSplit storageKey="split.test" top={<p>top</p>} bottom={<p>bottom</p>} defaultFraction={0.42} max={0.85} boost={boost} />
    );
    const view = render(draw(0.85));
    const top = () => (document.querySelector('.rsplit__pane') as HTMLElement).style.flex;
    expect(top()).toBe('0 0 85%');
    const container = document.querySelector('.rsplit') as HTMLElement;
    container.getBoundingClientRect = () => ({ top: 100, height: 400 }) as DOMRect;
    fireEvent.mouseDown(screen.getByRole('separator'));
    fireEvent.mouseMove(window, { clientY: 300 });
    fireEvent.mouseUp(window);
    expect(top()).toBe('0 0 50%');
    expect(window.localStorage.getItem('split.test')).toBe('0.5');
    view.rerender(draw(0.66));
    expect(top()).toBe('0 0 50%');
    view.rerender(draw(null));
    view.rerender(draw(0.66));
    expect(top()).toBe('0 0 66%');
  });
});
