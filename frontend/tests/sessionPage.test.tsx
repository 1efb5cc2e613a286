import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Args } from '../src/bridge/transport';
import { flush } from './fakeTransport';
import { freshPage, setPageVisible } from './pageState';

// On a whole minute, as the date editor's fields are.
const CREATED = 1_699_999_980;

async function sessionPage(answers: Record<string, (args: Args) => unknown> = {}) {
  const page = await freshPage();
  page.fake.autoAnswer = (cmd, args) => {
    if (answers[cmd]) return answers[cmd](args);
    switch (cmd) {
      case 'read_session':
        return { session_id: 's1', manifest_json: { created_at_unix_seconds: CREATED, chunks: [{ duration_seconds: 600 }] }, transcript_md: '[00:00:01] Me: Hello.' };
      case 'session_meta_get':
        return { session_id: 's1', title: 'Weekly', tag_ids: [], attendees: [{ display_name: 'Ann', role: 'other' }] };
      case 'list_session_speakers':
      case 'list_tags':
        return [];
      case 'builtin_model_status':
        return { provider: { state: 'Missing' } };
      case 'session_notes_load':
        return 'old notes';
      default:
        return null;
    }
  };
  const { SessionPage } = await import('../src/session/SessionPage');
  const { ConfirmHost } = await import('../src/confirm/confirmService');
  const onMetaChanged = vi.fn();
  const view = render(
    <>
      <SessionPage sessionId="s1" onMetaChanged={onMetaChanged} onStartSummarize={() => {}} isProcessing={false} onDeleted={() => {}} />
      <ConfirmHost />
    </>,
  );
  // The first render loads the editor's modules, which takes a while on a busy machine.
  await screen.findByRole('heading', { name: 'Weekly' }, { timeout: 15000 });
  return { ...page, onMetaChanged, view };
}

describe('session page', () => {
  it('gets its player when the meeting is finished while the page is open, and keeps a player it has', async () => {
    let audio = false;
    const { fake } = await sessionPage({
      session_has_playback_audio: () => audio,
      session_playback_url: () => 'http://127.0.0.1:1/t/session/s1/meeting',
    });
    await act(flush);
    expect(document.querySelector('.session-player audio')).toBeNull();
    // A recovery at launch finishes the meeting: no progress events, only the library's.
    audio = true;
    await act(async () => fake.emit('library:changed', { kind: 'finalized', session_id: 's1' }));
    await act(flush);
    const player = document.querySelector('.session-player audio');
    expect(player?.getAttribute('src')).toBe('http://127.0.0.1:1/t/session/s1/meeting');
    const asked = fake.callsOf('session_playback_url').length;
    // The end of a finalize seen here leaves the playing player as it is.
    await act(async () => fake.emit('tavik://session/s1/progress', { stage: 'done', progress: 1, message: null }));
    await act(async () => fake.emit('library:changed', { kind: 'updated', session_id: 's1' }));
    await act(flush);
    expect(document.querySelector('.session-player audio')).toBe(player);
    expect(fake.callsOf('session_playback_url').length).toBe(asked);
  });

  it('loads a player again whose pressed line left it stalled, and goes on from that line unmuted', async () => {
    const load = vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    try {
      await sessionPage({
        session_has_playback_audio: () => true,
        session_playback_url: () => 'http://127.0.0.1:1/t/session/s1/meeting',
      });
      await act(flush);
      const audio = document.querySelector('.session-player audio') as HTMLAudioElement;
      // The player has loaded and plays, but is stuck short of data: its clock stays where the line put it.
      let time = 0;
      Object.defineProperty(audio, 'currentTime', { get: () => time, set: (t: number) => (time = t), configurable: true });
      Object.defineProperty(audio, 'paused', { get: () => false, configurable: true });
      Object.defineProperty(audio, 'readyState', { get: () => 2, configurable: true });
      vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
      fireEvent.click(document.querySelector('.transcript-tab button.turn') as HTMLElement);
      expect(time).toBe(1);
      expect(play).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(1500);
      expect(load).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1000);
      expect(load).toHaveBeenCalledTimes(1);
      // Loaded again: on from the pressed line, with no muted warm-up run in between.
      time = 0;
      fireEvent(audio, new Event('loadeddata'));
      expect(time).toBe(1);
      expect(play).toHaveBeenCalledTimes(2);
      expect(audio.muted).toBe(false);
    } finally {
      vi.useRealTimers();
      load.mockRestore();
      play.mockRestore();
    }
  });

  it('opens on the transcript without a summary and shows who attended', async () => {
    await sessionPage();
    await waitFor(() => expect(document.querySelector('.detail-tabs__tab--on')?.textContent).toBe('transcript'));
    expect(screen.getByText('w/ Ann')).toBeTruthy();
    expect(document.querySelector('.session-head__eyebrow')?.textContent).toMatch(/ · 10m · not summarized yet$/);
    expect(document.querySelector('.session-head__duration')?.textContent).toBe('10m');
  });

  it('gives a meeting under a minute the one minute of the short form, in its own small-unit span', async () => {
    await sessionPage({
      read_session: () => ({ session_id: 's1', manifest_json: { created_at_unix_seconds: CREATED, chunks: [{ duration_seconds: 26 }] }, transcript_md: '[00:00:01] Me: Hello.' }),
    });
    expect(document.querySelector('.session-head__duration')?.textContent).toBe('1m');
  });

  it.each([
    [
      'no speech model is installed',
      [{ id: 'nemotron', engine: 'nemotron', installed: false }],
      'Missing',
      'No speech model is installed, so Tavik kept only this meeting’s audio. Download one in Settings → Providers, then choose ↻ Regen. Transcript in the Action menu.',
    ],
    [
      'no AI provider can write a summary',
      [{ id: 'nemotron', engine: 'nemotron', installed: true }],
      'None',
      'Choose ↻ Regen. Transcript in the Action menu to transcribe it.',
    ],
    [
      'a provider is set up',
      [{ id: 'nemotron', engine: 'nemotron', installed: true }],
      'Configured',
      'Use Summarize on the recording screen, or Generate summary above (it runs transcription first).',
    ],
  ])('points a finished meeting without a transcript where %s to what is there', async (_case, models, state, body) => {
    await sessionPage({
      read_session: () => ({
        session_id: 's1',
        manifest_json: { created_at_unix_seconds: CREATED, finalized_at_unix_seconds: CREATED + 90, chunks: [{ duration_seconds: 60 }] },
      }),
      read_live_transcript: () => [],
      list_asr_models: () => models,
      builtin_model_status: () => ({ provider: { state } }),
    });
    await screen.findByText('No transcript yet');
    await waitFor(() => expect(document.querySelector('.live-off-card__body')?.textContent).toBe(body));
  });

  // A meeting that has only its audio: without a speech model nothing could transcribe it, so the
  // action is not offered and says why; with one, the dialog says what it will do.
  it.each([
    ['no speech model is installed', false],
    ['a speech model is installed', true],
  ])('offers Regen. Transcript on an audio-only meeting only when %s', async (_case, installed) => {
    await sessionPage({
      read_session: () => ({
        session_id: 's1',
        manifest_json: { created_at_unix_seconds: CREATED, finalized_at_unix_seconds: CREATED + 90, chunks: [{ duration_seconds: 60 }] },
      }),
      read_live_transcript: () => [],
      list_asr_models: () => [{ id: 'nemotron', engine: 'nemotron', installed }],
      session_has_playback_audio: () => true,
      session_playback_url: () => 'http://127.0.0.1:1/t/session/s1/meeting',
    });
    await screen.findByText('No transcript yet');
    await act(flush);
    fireEvent.click(screen.getByText('Action'));
    await act(flush);
    const item = screen.getByRole('menuitem', { name: '↻ Regen. Transcript' }) as HTMLButtonElement;
    expect(item.disabled).toBe(!installed);
    if (!installed) {
      expect(item.title).toBe('No speech model is installed. Download one in Settings → Providers to transcribe this meeting.');
      return;
    }
    fireEvent.click(item);
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Transcribe this meeting?');
    expect(dialog.textContent).toContain('Tavik transcribes this meeting’s audio with the installed speech model and adds its transcript.');
    expect(dialog.textContent).not.toContain('overwrite');
    expect(screen.getByRole('button', { name: 'Transcribe' })).toBeTruthy();
  });

  it('asks before it overwrites a transcript with the words it always used', async () => {
    await sessionPage({ list_asr_models: () => [{ id: 'nemotron', engine: 'nemotron', installed: true }] });
    await act(flush);
    fireEvent.click(screen.getByText('Action'));
    await act(flush);
    fireEvent.click(screen.getByRole('menuitem', { name: '↻ Regen. Transcript' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Regenerate transcript?');
    expect(dialog.textContent).toContain('This will overwrite the existing transcript and re-run dedup.');
  });

  // Stopped or killed before its first audio reached the disk: finished "done" with nothing
  // recorded. The page says so on every tab, with or without a speech model, and offers nothing
  // that works on audio or on a transcript made from it.
  it.each([
    ['without a speech model', false, 'Missing'],
    ['with a speech model and a provider', true, 'Configured'],
  ])('says a meeting that recorded no audio says so, %s, and offers nothing that needs audio', async (_case, installed, state) => {
    await sessionPage({
      read_session: () => ({
        session_id: 's1',
        manifest_json: { created_at_unix_seconds: CREATED, finalized_at_unix_seconds: CREATED + 2, chunks: [{ duration_seconds: 0 }] },
      }),
      read_finalize_status: () => ({ stage: 'done', progress: 1, message: 'no audio was recorded', updated_at_unix: CREATED + 2 }),
      read_live_transcript: () => [],
      list_asr_models: () => [{ id: 'nemotron', engine: 'nemotron', installed }],
      builtin_model_status: () => ({ provider: { state, provider: null, hint: null } }),
      machine_settings: () => ({ settings: { nerd_mode: true }, machine: 'm' }),
    });
    const body = () => document.querySelector('.detail-body')?.textContent ?? '';
    const said =
      'No audio was recordedThis recording ended before any of its sound reached the disk, so there is nothing to play, transcribe or summarize. Its notes are kept.';
    fireEvent.click(await screen.findByText('transcript'));
    await waitFor(() => expect(body()).toBe(said));
    fireEvent.click(screen.getByText('summary'));
    await waitFor(() => expect(body()).toBe(said));
    expect(screen.queryByRole('button', { name: 'Generate summary' })).toBeNull();
    expect(document.querySelector('textarea.summary-edit')).toBeNull();

    fireEvent.click(screen.getByText('Action'));
    await act(flush);
    for (const label of ['↻ Regen. Transcript', '✦ Polish Transcript', '✚ Repair missing files', '⤨ Split into new meeting', '✂ Delete from a point…', '↻ Regen. Summary ◂']) {
      const item = screen.getByRole('menuitem', { name: label }) as HTMLButtonElement;
      expect(item.disabled, label).toBe(true);
    }
    expect((screen.getByRole('menuitem', { name: '↻ Regen. Transcript' }) as HTMLButtonElement).title).toBe('No audio was recorded');
    // A title and a date are all there is to send or export.
    for (const label of ['↗ Send To… ◂', '⇩ Export .md']) {
      const item = screen.getByRole('menuitem', { name: label }) as HTMLButtonElement;
      expect(item.disabled, label).toBe(true);
      expect(item.title, label).toBe('No audio was recorded');
    }
    expect((screen.getByRole('menuitem', { name: '✕ Delete recording…' }) as HTMLButtonElement).disabled).toBe(false);

    // Its header says what it is, not that a summary is still to come.
    expect(document.querySelector('.session-head__eyebrow')?.textContent).toMatch(/ · — · no audio was recorded$/);
    // No transcript to chat about, and no voices to group: the tabs say so, not how grouping works.
    expect(screen.queryByText('chat')).toBeNull();
    fireEvent.click(screen.getByText('participants'));
    await waitFor(() =>
      expect(body()).toBe('No audio was recordedThere are no voices in this meeting to group or name.Invited: Ann'),
    );
  });

  // Where the meeting stands is the back end's word (read_session's state); only a meeting that
  // nothing finishes by itself asks its recovery record for the reason.
  it.each([
    [
      'cut short and not yet recovered',
      null,
      'awaiting-recovery',
      { attempts: 0, failed: false, updated_at_unix: 0 },
      'Live transcript — to be recovered',
      'This recording stopped before Tavik could finish it. Tavik recovers it in a moment; the cleaned, diarized version will replace this when ready.',
    ],
    [
      'whose recovery gave up',
      null,
      'unfinished',
      { attempts: 3, failed: true, reason: 'We couldn\'t finish processing this recording.', updated_at_unix: 1 },
      'Live transcript — not finished',
      'We couldn\'t finish processing this recording. Choose ↻ Regen. Transcript in the Action menu to transcribe it again.',
    ],
    [
      'finished without a final transcript',
      CREATED + 90,
      'audio-only',
      { attempts: 0, failed: false, updated_at_unix: 0 },
      'Live transcript — finalizing…',
      'The cleaned, diarized version will replace this when ready.',
    ],
  ])('says where a meeting %s stands above its live transcript', async (_case, finalized, state, recovery, title, body) => {
    const { fake } = await sessionPage({
      read_session: () => ({
        session_id: 's1',
        manifest_json: { created_at_unix_seconds: CREATED, finalized_at_unix_seconds: finalized, chunks: [{ duration_seconds: 40 }] },
        state,
      }),
      read_live_transcript: () => [{ track: 'mic', start_ms: 1000, end_ms: 3000, text: 'Let us plan the launch.' }],
      finalize_recovery: () => recovery,
    });
    await screen.findByText('Let us plan the launch.');
    // The caption keeps the time it showed live.
    expect([...document.querySelectorAll('.transcript-tab .turn .turn-ts')].map((ts) => ts.textContent)).toEqual(['00:00:01']);
    await waitFor(() => expect(document.querySelector('.live-off-card__title')?.textContent).toBe(title));
    expect(document.querySelector('.live-off-card__body')?.textContent).toBe(body);
    expect(fake.callsOf('finalize_recovery').length > 0).toBe(state === 'unfinished');
  });

  describe('summary tab of a meeting finished with only its audio', () => {
    const NONE_HINT =
      'No AI provider selected. Set one up in Settings → Providers — or use the Copy buttons to paste into an LLM yourself.';
    async function audioOnly(machine: Record<string, unknown>, installed: boolean, provider: Record<string, unknown>) {
      const page = await sessionPage({
        read_session: () => ({
          session_id: 's1',
          manifest_json: { created_at_unix_seconds: CREATED, finalized_at_unix_seconds: CREATED + 90, chunks: [{ duration_seconds: 60 }] },
        }),
        read_live_transcript: () => [],
        list_asr_models: () => [{ id: 'nemotron', engine: 'nemotron', installed }],
        builtin_model_status: () => ({ provider, model: { id: 'gemma-4-e4b-it-q4', capability: 'unsupported', installed: false } }),
        machine_settings: () => ({ settings: machine, machine: 'desk' }),
      });
      fireEvent.click(await screen.findByText('summary'));
      await act(flush);
      return page;
    }
    const text = () => document.querySelector('.detail-body')?.textContent ?? '';

    it.each([
      [
        'no speech model, Nerd Mode off and no graphics card',
        {},
        false,
        'A summary is written from the transcript, and this meeting has only its audio. Download a speech model in Settings → Providers, then choose ↻ Regen. Transcript in the Action menu. This computer cannot run Tavik’s built-in model, so the summary needs a cloud provider: turn on Nerd Mode in Settings → Display, then open Providers.',
      ],
      [
        'a speech model, Nerd Mode off and no graphics card',
        {},
        true,
        'A summary is written from the transcript, and this meeting has only its audio. Choose ↻ Regen. Transcript in the Action menu to transcribe it. This computer cannot run Tavik’s built-in model, so the summary needs a cloud provider: turn on Nerd Mode in Settings → Display, then open Providers.',
      ],
      [
        'a speech model, Nerd Mode on and no graphics card',
        { nerd_mode: true },
        true,
        'A summary is written from the transcript, and this meeting has only its audio. Choose ↻ Regen. Transcript in the Action menu to transcribe it. This computer cannot run Tavik’s built-in model, so the summary needs a cloud provider, set up in Settings → Providers.',
      ],
    ])('with %s, says what would make one possible', async (_case, machine, installed, said) => {
      await audioOnly(machine, installed, { state: 'None', provider: null, hint: NONE_HINT });
      await waitFor(() => expect(document.querySelector('.summary-panel--audio-only')?.textContent).toBe(said));
      // Nothing to copy: the meeting has no transcript, and no place to paste one.
      expect(text()).not.toContain('Copy the transcript');
      expect(document.querySelector('textarea.summary-edit')).toBeNull();
    });

    it('with a provider but no speech model, asks only for the speech model', async () => {
      await audioOnly({}, false, { state: 'Configured', provider: 'openai', hint: null });
      await waitFor(() =>
        expect(document.querySelector('.summary-panel--audio-only')?.textContent).toBe(
          'A summary is written from the transcript, and this meeting has only its audio. Download a speech model in Settings → Providers, then choose ↻ Regen. Transcript in the Action menu.',
        ),
      );
      expect(screen.queryByRole('button', { name: 'Generate summary' })).toBeNull();
    });

    it('offers Generate, which transcribes first, once a provider and a speech model are there', async () => {
      await audioOnly({}, true, { state: 'Configured', provider: 'openai', hint: null });
      expect(await screen.findByRole('button', { name: 'Generate summary' })).toBeTruthy();
      expect(document.querySelector('.summary-panel--audio-only')).toBeNull();
    });
  });

  it.each([
    [
      'cut short and not yet recovered, with a speech model',
      { attempts: 0, failed: false, updated_at_unix: 0 },
      true,
      'Recording — to be recovered',
      'This recording stopped before Tavik could finish it. Tavik recovers it in a moment; its audio and transcript show here when ready.',
    ],
    [
      'cut short and not yet recovered, without a speech model',
      { attempts: 0, failed: false, updated_at_unix: 0 },
      false,
      'Recording — to be recovered',
      'This recording stopped before Tavik could finish it. Tavik recovers it in a moment; its audio shows here when ready. No speech model is installed, so it gets a transcript only once one is: download one in Settings → Providers, then choose ↻ Regen. Transcript in the Action menu.',
    ],
    [
      'whose recovery gave up',
      { attempts: 3, failed: true, reason: 'We couldn\'t finish processing this recording.', updated_at_unix: 1 },
      false,
      'Recording — not finished',
      'We couldn\'t finish processing this recording. Choose ↻ Regen. Transcript in the Action menu to transcribe it again.',
    ],
    // Killed before any of its sound was counted: it may hold none, so no audio is promised.
    [
      'cut short before any of its sound was counted',
      { attempts: 0, failed: false, updated_at_unix: 0 },
      true,
      'Recording — to be recovered',
      'This recording stopped before Tavik could finish it. Tavik is checking what was kept; this page says what the meeting holds once that is done.',
      [],
    ],
    [
      'cut short before its first chunk counted a second',
      { attempts: 0, failed: false, updated_at_unix: 0 },
      false,
      'Recording — to be recovered',
      'This recording stopped before Tavik could finish it. Tavik is checking what was kept; this page says what the meeting holds once that is done.',
      [{ duration_seconds: 0 }],
    ],
  ])('says where a meeting recorded without live captions and %s stands', async (_case, recovery, installed, title, body, chunks = [{ duration_seconds: 40 }]) => {
    await sessionPage({
      read_session: () => ({
        session_id: 's1',
        manifest_json: { created_at_unix_seconds: CREATED, chunks },
        state: recovery.failed ? 'unfinished' : 'awaiting-recovery',
      }),
      read_live_transcript: () => [],
      finalize_recovery: () => recovery,
      list_asr_models: () => [{ id: 'nemotron', engine: 'nemotron', installed }],
    });
    await waitFor(() => expect(document.querySelector('.live-off-card__title')?.textContent).toBe(title));
    await waitFor(() => expect(document.querySelector('.live-off-card__body')?.textContent).toBe(body));
    // Nothing says the meeting was kept as audio only while it is still to be recovered.
    expect(screen.queryByText(/kept only this meeting/)).toBeNull();
  });

  it('opens a meeting whose summary does not read and says why on the summary tab', async () => {
    await sessionPage({
      summary_load: () => {
        throw { kind: 'Config', code: 'TAVIK-E014', message: 'config: parse summary.json: missing field `tldr`', friendly: 'parse summary.json: missing field `tldr`' };
      },
      builtin_model_status: () => ({ provider: { state: 'Configured' } }),
    });
    fireEvent.click(await screen.findByText('summary'));
    expect(await screen.findByText(/The saved summary could not be read: .*missing field `tldr`/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Generate summary' })).toBeTruthy();
  });

  it('saves a cleared title as null and an unchanged one all the same', async () => {
    const { fake, onMetaChanged } = await sessionPage();
    fireEvent.click(screen.getByRole('heading', { name: 'Weekly' }));
    const field = screen.getByLabelText('Title') as HTMLInputElement;
    fireEvent.blur(field);
    fireEvent.click(await screen.findByRole('heading', { name: 'Weekly' }));
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: '   ' } });
    fireEvent.keyDown(screen.getByLabelText('Title'), { key: 'Enter' });
    await act(flush);
    expect(fake.callsOf('session_meta_update').map((c) => c.args)).toEqual([
      { req: { session_id: 's1', title: 'Weekly' } },
      { req: { session_id: 's1', title: null } },
    ]);
    expect(onMetaChanged).toHaveBeenCalledTimes(2);
  });

  it('leaves the title alone on Escape', async () => {
    const { fake } = await sessionPage();
    fireEvent.click(screen.getByRole('heading', { name: 'Weekly' }));
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Other' } });
    fireEvent.keyDown(screen.getByLabelText('Title'), { key: 'Escape' });
    await act(flush);
    expect(fake.callsOf('session_meta_update')).toEqual([]);
  });

  it('sends nothing for a date edit that lands on the same second', async () => {
    const { fake } = await sessionPage();
    fireEvent.click(screen.getByTitle('Click to change the recording date & time'));
    fireEvent.click(screen.getByText('Save'));
    await act(flush);
    expect(fake.callsOf('session_meta_update')).toEqual([]);
  });

  it('flushes typed notes at once when the window is hidden', async () => {
    const { fake } = await sessionPage();
    fireEvent.click(screen.getByRole('tab', { name: 'notes' }));
    await waitFor(() => expect(document.querySelector('.md-editor .tiptap')?.getAttribute('contenteditable')).toBe('true'));
    // The editor reports an edit as the user's typing would.
    const editor = document.querySelector('.md-editor .tiptap') as HTMLElement;
    await act(async () => {
      editor.innerHTML = '<p>new notes</p>';
      await new Promise((resolve) => setTimeout(resolve, 20));
    });
    await act(async () => {
      setPageVisible(false);
      await flush();
    });
    setPageVisible(true);
    expect(fake.callsOf('session_notes_save').map((c) => c.args)).toEqual([{ sessionId: 's1', markdown: 'new notes' }]);
  });

  it('says how Repair, Export and Send to ended, on every tab', async () => {
    let rebuilt = 0;
    let push: () => unknown = () => null;
    const { fake } = await sessionPage({
      // Repair is one of Nerd Mode's actions.
      machine_settings: () => ({ settings: { nerd_mode: true }, machine: 'm' }),
      repair_session: () => rebuilt,
      session_export_md: () => '# Weekly',
      save_text_file: () => '/home/ann/Weekly.md',
      list_integrations: () => [{ id: 'wiki', name: 'Team wiki', enabled: true }],
      integration_push: () => push(),
    });
    const toasts = await import('../src/toasts/toastStore');
    const last = () => toasts.currentToasts().at(-1);
    const choose = async (...labels: string[]) => {
      fireEvent.click(screen.getByText('Action'));
      await act(flush);
      for (const label of labels) {
        fireEvent.click(screen.getByRole('menuitem', { name: label }));
        await act(flush);
      }
      await act(flush);
    };
    await choose('✚ Repair missing files');
    expect(last()).toMatchObject({ severity: 'info', title: 'Nothing repaired' });
    rebuilt = 2;
    await choose('✚ Repair missing files');
    expect(last()).toMatchObject({ severity: 'done', title: 'Repaired 2 files' });
    await choose('⇩ Export .md');
    expect(last()).toMatchObject({ severity: 'done', title: 'Saved', body: '/home/ann/Weekly.md' });
    await choose('↗ Send To… ◂', 'Team wiki');
    expect(last()).toMatchObject({ severity: 'done', title: 'Sent to Team wiki' });
    push = () => {
      throw { kind: 'Provider', code: 'TAVIK-E012', message: 'webhook: 500', friendly: 'The destination refused it.' };
    };
    await choose('↗ Send To… ◂', 'Team wiki');
    expect(last()).toMatchObject({ severity: 'error', title: "Couldn't send to Team wiki" });
    expect(fake.callsOf('integration_push')).toHaveLength(2);
  });
});
