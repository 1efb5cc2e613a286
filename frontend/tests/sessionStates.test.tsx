import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { sessionStateOf, type SessionStateFacts } from '../src/session/sessionState';
import type { Args } from '../src/bridge/transport';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

// Every action of the session page against every state the back end can say, on a meeting that
// has everything else an action asks for (a transcript, a summary, its audio, a provider, a
// speech model, an integration, a chat, Nerd Mode): only the state decides what is offered,
// and a state that does not offer an action says why.

const CREATED = 1_699_999_980;
const STATES = ['recording', 'awaiting-recovery', 'finalizing', 'label-gate', 'finished', 'no-audio', 'audio-only', 'unfinished'];

const REASONS: Record<string, string> = {
  recording: 'This meeting is still being recorded.',
  'awaiting-recovery':
    'This recording stopped before Tavik could finish it. Tavik is checking what was kept; this is offered once that is done.',
  finalizing: 'This recording is still being processed.',
  'label-gate': 'Tavik finishes this meeting once its speakers are named.',
  'no-audio': 'No audio was recorded',
};

// "+" offered, "-" not, in the order of STATES.
const TABLE: [string, string][] = [
  ['editSummary', '----+-++'],
  ['generateSummary', '----+-++'],
  ['regenTranscript', '----+-++'],
  ['polishTranscript', '----+-++'],
  ['repairSession', '----+-++'],
  ['splitSession', '----+-++'],
  ['truncateSession', '----+-++'],
  ['sendTo', '----+-++'],
  ['exportMarkdown', '---++-++'],
  ['exportAudio', '----+-++'],
  ['extractChapters', '----+-++'],
  ['groupVoices', '---++-++'],
  ['chat', '+--++-++'],
  ['deleteChat', '++++++++'],
  ['deleteRecording', '++++++++'],
];

const MENU_LABELS: Record<string, string> = {
  editSummary: '✎ Edit summary',
  generateSummary: '↻ Regen. Summary ◂',
  regenTranscript: '↻ Regen. Transcript',
  polishTranscript: '✦ Polish Transcript',
  repairSession: '✚ Repair missing files',
  splitSession: '⤨ Split into new meeting',
  truncateSession: '✂ Delete from a point…',
  sendTo: '↗ Send To… ◂',
  exportMarkdown: '⇩ Export .md',
  exportAudio: '⇩ Export audio (.opus)',
  deleteChat: '✕ Delete chat…',
  deleteRecording: '✕ Delete recording…',
};

async function sessionPage(state: string | undefined, answers: Record<string, (args: Args) => unknown> = {}) {
  const page = await freshPage();
  page.fake.autoAnswer = (cmd, args) => {
    if (answers[cmd]) return answers[cmd](args);
    switch (cmd) {
      case 'read_session':
        return {
          session_id: 's1',
          manifest_json: { created_at_unix_seconds: CREATED, finalized_at_unix_seconds: CREATED + 90, chunks: [{ duration_seconds: 600 }] },
          transcript_md: '[00:00:01] Ann: Hello.\n[00:00:09] Bo: We ship Friday.',
          state,
        };
      case 'session_meta_get':
        return { session_id: 's1', title: 'Weekly', tag_ids: [], attendees: [] };
      case 'summary_load':
        return { markdown: 'We ship Friday.', tldr: null, user_edited: false };
      case 'list_session_speakers':
      case 'list_tags':
        return [];
      case 'builtin_model_status':
        return { provider: { state: 'Configured', provider: 'openai', hint: null } };
      case 'list_asr_models':
        return [{ id: 'nemotron', engine: 'nemotron', installed: true }];
      case 'machine_settings':
        return { settings: { nerd_mode: true }, machine: 'm' };
      case 'session_has_playback_audio':
        return true;
      case 'session_playback_url':
        return 'http://127.0.0.1:1/t/session/s1/meeting';
      case 'live_chat_load':
        return { messages: [{ role: 'user', content: 'Who ships?' }], transcript_cursor_ms: 0 };
      case 'list_integrations':
        return [{ id: 'wiki', name: 'Team wiki', enabled: true }];
      default:
        return null;
    }
  };
  const { SessionPage } = await import('../src/session/SessionPage');
  render(<SessionPage sessionId="s1" onMetaChanged={() => {}} onStartSummarize={() => {}} isProcessing={false} onDeleted={() => {}} />);
  await screen.findByRole('heading', { name: 'Weekly' }, { timeout: 15000 });
  await act(flush);
  return page;
}

/** Whether each action is offered, and the reason shown where it is not. */
async function offers(): Promise<Record<string, { offered: boolean; reason: string | null }>> {
  const seen: Record<string, { offered: boolean; reason: string | null }> = {};
  fireEvent.click(screen.getByText('Action'));
  await act(flush);
  for (const [action, label] of Object.entries(MENU_LABELS)) {
    const item = screen.queryByRole('menuitem', { name: label }) as HTMLButtonElement | null;
    seen[action] = { offered: !!item && !item.disabled, reason: item && item.disabled ? item.title : null };
  }
  fireEvent.click(screen.getByText('Action'));

  fireEvent.click(screen.getByText('transcript'));
  await act(flush);
  const chapters = (screen.queryByRole('button', { name: 'Extract chapters' }) as HTMLButtonElement | null) ?? null;
  seen.extractChapters = { offered: !!chapters && !chapters.disabled, reason: chapters?.disabled ? chapters.title : null };

  fireEvent.click(screen.getByText('participants'));
  await act(flush);
  const group = screen.queryByRole('button', { name: 'Diarize voices' }) as HTMLButtonElement | null;
  const note = document.querySelector('.participants__cannot-group')?.textContent ?? null;
  seen.groupVoices = { offered: !!group && !group.disabled, reason: group ? null : note };

  const chatTab = screen.queryByText('chat');
  if (chatTab) {
    fireEvent.click(chatTab);
    await act(flush);
    fireEvent.change(screen.getByLabelText('Ask about this meeting'), { target: { value: 'And then?' } });
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    seen.chat = { offered: !send.disabled, reason: send.disabled ? send.title : null };
  } else {
    seen.chat = { offered: false, reason: null };
  }
  return seen;
}

describe('what a session page offers in each state', () => {
  it.each(STATES.map((state, column) => [state, column] as const))('in state %s, by its one list', async (state, column) => {
    await sessionPage(state);
    const seen = await offers();
    for (const [action, row] of TABLE) {
      const offered = row[column] === '+';
      expect(seen[action].offered, `${action} in ${state}`).toBe(offered);
      // The no-audio meeting shows no chapters or voices at all, and says so on its tabs.
      if (!offered && seen[action].reason !== null) expect(seen[action].reason, `${action} in ${state}`).toBe(REASONS[state]);
    }
  });

  it('offers the recovery card, and no paste-and-save summary, while a crashed recording waits for its recovery', async () => {
    await sessionPage('awaiting-recovery', {
      read_session: () => ({
        session_id: 's1',
        manifest_json: { created_at_unix_seconds: CREATED, chunks: [{ duration_seconds: 0 }] },
        state: 'awaiting-recovery',
      }),
      summary_load: () => null,
      live_chat_load: () => null,
      list_asr_models: () => [{ id: 'nemotron', engine: 'nemotron', installed: false }],
      builtin_model_status: () => ({ provider: { state: 'Missing', provider: null, hint: null } }),
      read_live_transcript: () => [],
    });
    fireEvent.click(screen.getByText('summary'));
    await act(flush);
    expect(document.querySelector('textarea.summary-edit')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Save summary' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Generate summary' })).toBeNull();
    expect(document.querySelector('.summary-panel--waiting')?.textContent).toBe(`No summary yet.${REASONS['awaiting-recovery']}`);
    // Without a speech model the reason is still the recovery: the meeting is not what it will be.
    fireEvent.click(screen.getByText('Action'));
    await act(flush);
    const regen = screen.getByRole('menuitem', { name: '↻ Regen. Transcript' }) as HTMLButtonElement;
    expect([regen.disabled, regen.title]).toEqual([true, REASONS['awaiting-recovery']]);
    fireEvent.click(screen.getByText('Action'));
    fireEvent.click(screen.getByText('transcript'));
    await waitFor(() =>
      expect(document.querySelector('.live-off-card__body')?.textContent).toBe(
        'This recording stopped before Tavik could finish it. Tavik is checking what was kept; this page says what the meeting holds once that is done.',
      ),
    );
  });

  it('offers no grouping of voices while the page transcribes the meeting again', async () => {
    let release: (value: unknown) => void = () => {};
    const transcribing = new Promise((resolve) => {
      release = resolve;
    });
    await sessionPage('finished', { transcribe: () => transcribing, dedup: () => ({ dropped: 0, kept: 2 }) });
    const { runSessionJob } = await import('../src/session/sessionJobs');
    const job = runSessionJob('s1', 'regen-transcript');
    await act(flush);
    fireEvent.click(screen.getByText('participants'));
    await act(flush);
    expect(screen.queryByRole('button', { name: 'Diarize voices' })).toBeNull();
    expect(document.querySelector('.participants__cannot-group')?.textContent).toBe(REASONS.finalizing);
    release(2);
    await act(async () => {
      await job;
    });
    expect(await screen.findByRole('button', { name: 'Diarize voices' })).toBeTruthy();
  });

  it('leaves the chapters to the finalize that waits at the label gate', async () => {
    await sessionPage('label-gate', { summary_load: () => null, load_session_chapters: () => null });
    fireEvent.click(screen.getByText('transcript'));
    const button = (await screen.findByRole('button', { name: 'Extract chapters' })) as HTMLButtonElement;
    expect([button.disabled, button.title]).toEqual([true, REASONS['label-gate']]);
    expect(document.querySelector('.chapters-panel')?.textContent).toContain(REASONS['label-gate']);
  });

  it('follows the recording and the finalize it sees before the back end says so again', async () => {
    const { fake } = await sessionPage('finished');
    act(() => fake.emit('recording:snapshot', { session_id: 's1', state: 'recording', recorded_ms: 1000 }));
    await act(flush);
    fireEvent.click(screen.getByText('Action'));
    await act(flush);
    const regen = screen.getByRole('menuitem', { name: '↻ Regen. Transcript' }) as HTMLButtonElement;
    expect([regen.disabled, regen.title]).toEqual([true, REASONS.recording]);
  });

  // A tracker that lags behind a finished meeting (its poll stopped at "finalizing") never takes
  // its actions away again; it is the fresher word only while the meeting is not finished.
  it.each([
    ['the back end says finished; the tracker lags', { said: 'finished', phase: 'finalizing' }, 'finished'],
    ['the back end says audio only; the tracker lags at the gate', { said: 'audio-only', phase: 'needs-labels' }, 'audio-only'],
    ['waiting for its recovery, which now runs', { said: 'awaiting-recovery', phase: 'finalizing' }, 'finalizing'],
    ['unfinished, its finalize stopped at the gate since', { said: 'unfinished', phase: 'needs-labels' }, 'label-gate'],
    ['recorded here now, whatever was said', { said: 'finished', recordingHere: true }, 'recording'],
    ['no word, a finished manifest, a lagging tracker', { said: undefined, finalized: true, phase: 'finalizing' }, 'finished'],
    ['no word, an unfinished manifest being finalized', { said: undefined, finalized: false, phase: 'finalizing' }, 'finalizing'],
    ['no word, finished with nothing recorded', { said: undefined, finalized: true, noAudio: true }, 'no-audio'],
    ['no word, finished without a transcript', { said: undefined, finalized: true, hasTranscript: false }, 'audio-only'],
    ['no word, unfinished', { said: undefined, finalized: false }, 'unfinished'],
    ['a word this page does not know', { said: 'later', finalized: true, hasTranscript: true }, 'finished'],
  ] as const)('%s', (_case, facts, wanted) => {
    const all: SessionStateFacts = { recordingHere: false, phase: null, finalized: false, hasTranscript: true, noAudio: false, ...facts };
    expect(sessionStateOf(all)).toBe(wanted);
  });
});
