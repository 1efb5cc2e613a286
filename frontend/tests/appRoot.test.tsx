import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshProfile, readyProfile, serveProfile, WORDS, type FakeProfile } from './fakeBackend';
import type { Args } from '../src/bridge/transport';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

async function mountRoot(profile: FakeProfile, overrides = {}) {
  const page = await freshPage();
  serveProfile(page.fake, profile, overrides);
  const { AppRoot } = await import('../src/root/AppRoot');
  const toasts = await import('../src/toasts/toastStore');
  const view = render(<AppRoot />);
  return { ...page, view, toasts };
}

function phase(): string | null {
  return document.querySelector('[data-phase]')?.getAttribute('data-phase') ?? null;
}

function railKeys(): string[] {
  return [...document.querySelectorAll('.rail [data-nav]')].map((el) => el.getAttribute('data-nav') ?? '');
}

afterEach(() => {
  vi.useRealTimers();
  window.localStorage.clear();
});

describe('AppRoot start-up phases', () => {
  it('leads a fresh profile through agreement, consent and the first-run wizard to the library', async () => {
    const profile = freshProfile();
    const { fake } = await mountRoot(profile);
    expect(screen.getByText('Loading...')).toBeTruthy();

    fireEvent.click(await screen.findByLabelText('I have read and agree to the Terms of Service and Privacy Policy.'));
    fireEvent.click(screen.getByText('I agree — continue'));

    await screen.findByText('Before you start');
    for (const box of screen.getAllByRole('checkbox')) fireEvent.click(box);
    fireEvent.click(screen.getByText('I acknowledge — continue'));

    fireEvent.click(await screen.findByText('Get started'));
    fireEvent.change(screen.getByPlaceholderText('e.g. Tavik'), { target: { value: '  Ada ' } });
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText(/Step 3 \/ 5/);
    expect(fake.callsOf('init_vault_machine_mode')).toHaveLength(1);
    expect(profile.settings.user_display_name).toBe('Ada');
    fireEvent.click(await screen.findByText('Continue'));
    await screen.findByText('Would you like live speaker names?');
    fireEvent.click(screen.getByText('Continue'));
    fireEvent.click(await screen.findByText('Start using Tavik'));

    // The first run's recovery words wait for the user in the main frame.
    await screen.findByText('Your recovery key');
    expect(phase()).toBe('main');
    expect(fake.callsOf('onboarding_finish')).toHaveLength(1);
    for (const word of WORDS) expect(await screen.findByText(word)).toBeTruthy();
    const done = screen.getByText('Done') as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('I saved my recovery key'));
    fireEvent.click(done);
    await waitFor(() => expect(screen.queryByText('Your recovery key')).toBeNull());
    expect(profile.wordsPending).toBe(false);
    expect(screen.getByText('No meetings yet')).toBeTruthy();
  }, 20_000);

  it('asks for the passphrase, then shows the recovery screen once per page lifetime', async () => {
    const profile = { ...readyProfile(), unlocked: false, vaultKind: 'passphrase' as const, passphrase: 'right', contentKey: 'unopenable' as const };
    const { fake } = await mountRoot(profile);
    const field = (await screen.findByLabelText('Passphrase')) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'wrong' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await screen.findByText('Wrong passphrase. Try again.');
    expect(field.value).toBe('');

    fireEvent.change(field, { target: { value: 'right' } });
    fireEvent.click(screen.getByText('Unlock'));
    await screen.findByText('Enter your recovery key');
    fireEvent.click(screen.getByText('Not now'));
    await waitFor(() => expect(phase()).toBe('main'));

    // Locking from Settings runs the decision again: unlock, and no recovery screen after it.
    profile.unlocked = false;
    fireEvent.click(screen.getByText('Settings'));
    await screen.findByRole('navigation', { name: 'Settings sections' });
    await act(async () => {
      fake.emit('machine-settings:changed', { settings: { nerd_mode: true }, machine: 'desk' });
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Profile' }));
    fireEvent.click(await screen.findByText('Lock vault now'));
    const again = (await screen.findByLabelText('Passphrase')) as HTMLInputElement;
    fireEvent.change(again, { target: { value: 'right' } });
    fireEvent.click(screen.getByText('Unlock'));
    await waitFor(() => expect(phase()).toBe('main'));
    expect(screen.queryByText('Enter your recovery key')).toBeNull();
  }, 20_000);

  it('stays on the loading line when a start-up question fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mountRoot({ ...freshProfile(), eula: true }, {
      consent_status: () => {
        throw 'no consent file';
      },
    });
    await waitFor(() => expect(error).toHaveBeenCalledWith('start-up check failed:', 'no consent file'));
    expect(phase()).toBe('loading');
    error.mockRestore();
  });
});

describe('AppRoot main frame', () => {
  it('opens the record view when a recording runs at start-up', async () => {
    const profile = readyProfile();
    profile.snapshot = { state: 'paused', session_id: 's1', recorded_ms: 0, clock_running_since_unix_ms: null };
    await mountRoot(profile);
    await screen.findByText('▶ Resume');
    const record = document.querySelector('[data-nav="record"]');
    expect(record?.textContent).toBe('PAUSED');
    expect(document.querySelector('.app')?.getAttribute('data-recording')).toBe('paused');
    expect(document.querySelector('.rec-edge')).not.toBeNull();
  });

  it('shows the nerd-mode views only in nerd mode and leaves them when it turns off', async () => {
    const profile = readyProfile();
    const { fake } = await mountRoot(profile);
    await screen.findByText('No meetings yet');
    expect(railKeys()).toEqual(['record', 'library', 'search', 'help']);
    await act(async () => fake.emit('machine-settings:changed', { settings: { nerd_mode: true }, machine: 'desk' }));
    expect(railKeys()).toEqual(['record', 'library', 'search', 'tasks', 'analyzer', 'history', 'help']);
    fireEvent.click(screen.getByText('History'));
    await screen.findByText('Nothing has run yet');
    await act(async () => fake.emit('machine-settings:changed', { settings: { nerd_mode: false }, machine: 'desk' }));
    await screen.findByText('No meetings yet');
  });

  it('saves a dragged rail order and asks the leave guard before navigating', async () => {
    const profile = readyProfile();
    profile.settings = { nav_order: ['search', 'coaching', 'library'] };
    const { fake } = await mountRoot(profile);
    await screen.findByText('No meetings yet');
    expect(railKeys()).toEqual(['search', 'library', 'record', 'help']);

    const search = document.querySelector('[data-nav="search"]') as HTMLElement;
    const record = document.querySelector('[data-nav="record"]') as HTMLElement;
    const data = { effectAllowed: '', dropEffect: '', setData: () => {} };
    fireEvent.dragStart(search, { dataTransfer: data });
    fireEvent.dragOver(record, { dataTransfer: data });
    expect(record.className).toContain('nav-item--drop-before');
    fireEvent.drop(record, { dataTransfer: data });
    await flush();
    const saved = fake.callsOf('update_settings').at(-1)?.args.patch as { nav_order: string[] };
    expect(saved.nav_order.slice(0, 4)).toEqual(['analyzer', 'library', 'record', 'search']);

    const { setLeaveGuard } = await import('../src/root/leaveGuard');
    setLeaveGuard(() => Promise.resolve(false));
    fireEvent.click(screen.getByText('Search'));
    await flush();
    expect(screen.getByText('No meetings yet')).toBeTruthy();
    setLeaveGuard(null);
    fireEvent.click(screen.getByText('Search'));
    await screen.findByPlaceholderText('Search your meetings, or end with ? to ask a question');
  });

  it('says so, with the address, when Help finds no browser to open it', async () => {
    const { fake, toasts } = await mountRoot(readyProfile(), {
      open_external: () => {
        throw { kind: 'Config', code: 'TAVIK-E014', message: 'open browser: No such file or directory (os error 2)', friendly: '' };
      },
    });
    await screen.findByText('No meetings yet');
    fireEvent.click(screen.getByText('Help ↗'));
    await flush();
    expect(fake.callsOf('open_external')).toHaveLength(1);
    const toast = toasts.currentToasts().find((t) => t.id === 'link-failed:https://tavik.app/help');
    expect(toast?.title).toBe('No web browser could be opened');
    expect(toast?.body).toBe(
      'No web browser could be opened on this computer to show the help pages. Open https://tavik.app/help in a browser, or copy it with the button below.',
    );
    // The system's own words stay in the log.
    expect(toast?.body).not.toContain('os error');
    toast?.actions?.find((action) => action.label === 'Copy address')?.onClick();
    await flush();
    expect(fake.callsOf('shell:clipboard_write_text')[0].args).toEqual({ text: 'https://tavik.app/help', label: null });
  });

  it('asks the leave guard before a toast leads away, and lets a hotkey recording go ahead', async () => {
    const { fake, toasts } = await mountRoot(readyProfile(), {
      qa_ask_stream: () => new Promise(() => {}),
      builtin_model_status: () => ({ provider: { state: 'Configured' } }),
    });
    await screen.findByText('No meetings yet');
    const { setLeaveGuard } = await import('../src/root/leaveGuard');
    const qa = await import('../src/search/qaStore');
    let asked = 0;
    setLeaveGuard(() => {
      asked += 1;
      return Promise.resolve(false);
    });
    await act(async () => {
      qa.askQuestion('who spoke?');
      await flush();
    });
    await act(async () => {
      toasts.currentToasts().find((t) => t.id === 'qa-ask')?.onClick?.();
      await flush();
    });
    expect(asked).toBe(1);
    expect(screen.getByText('No meetings yet')).toBeTruthy();
    act(() => fake.emit('hotkey:no-mic', null));
    expect(screen.getByText('New recording')).toBeTruthy();
    setLeaveGuard(null);
    await act(async () => {
      toasts.currentToasts().find((t) => t.id === 'qa-ask')?.onClick?.();
      await flush();
    });
    expect((screen.getByPlaceholderText('Search your meetings, or end with ? to ask a question') as HTMLInputElement).value).toBe('who spoke?');
  });

  it('switches to the record view and warns for 12 seconds when the shortcut finds no microphone', async () => {
    const { fake, toasts } = await mountRoot(readyProfile());
    await screen.findByText('No meetings yet');
    vi.useFakeTimers();
    act(() => fake.emit('hotkey:no-mic', null));
    expect(screen.getByText('New recording')).toBeTruthy();
    expect(toasts.currentToasts().map((t) => t.title)).toContain('No microphone found');
    act(() => vi.advanceTimersByTime(12_000));
    expect(toasts.currentToasts().map((t) => t.title)).not.toContain('No microphone found');
  });

  it('keeps the silent-microphone toast away while an audio warning explains it', async () => {
    const profile = readyProfile();
    profile.snapshot = { state: 'recording', session_id: 's1', recorded_ms: 0, clock_running_since_unix_ms: 1 };
    const { fake, toasts } = await mountRoot(profile);
    await screen.findByText('❚❚ Pause recording');
    const titles = () => toasts.currentToasts().map((t) => t.id);
    act(() => fake.emit('recording:mic-silent', { elapsed_ms: 5000 }));
    expect(titles()).toContain('mic-silent');
    act(() => fake.emit('audio-warning', { kind: 'mic-held-by-call' }));
    expect(titles()).not.toContain('mic-silent');
    act(() => fake.emit('recording:mic-silent', { elapsed_ms: 9000 }));
    expect(titles()).not.toContain('mic-silent');
    act(() => fake.emit('audio-warning', { kind: 'mic-recovered' }));
    act(() => fake.emit('recording:mic-silent', { elapsed_ms: 12000 }));
    expect(titles()).toContain('mic-silent');
    // Pausing ends what the live warnings said.
    await act(async () => fake.emit('recording:snapshot', { ...profile.snapshot, state: 'paused', clock_running_since_unix_ms: null }));
    expect(titles()).not.toContain('mic-silent');
  });

  it('keeps the full-drive notice while the recording stays paused and takes it down when it ends', async () => {
    const profile = readyProfile();
    profile.snapshot = { state: 'recording', session_id: 's1', recorded_ms: 0, clock_running_since_unix_ms: 1 };
    const { fake, toasts } = await mountRoot(profile);
    await screen.findByText('❚❚ Pause recording');
    act(() => fake.emit('audio-warning', { kind: 'recording-write-failed', track: 'Mic', message: 'No space left on device (os error 28)' }));
    await act(async () => fake.emit('recording:snapshot', { ...profile.snapshot, state: 'paused', clock_running_since_unix_ms: null }));
    const notice = toasts.currentToasts().find((t) => t.id === 'audio-write-failed');
    expect(notice?.severity).toBe('error');
    expect(notice?.title).toBe('Recording paused — its audio could not be saved');
    expect(notice?.body).toContain('No space left on device (os error 28). Everything recorded up to here is kept.');
    await act(async () => fake.emit('recording:snapshot', null));
    expect(toasts.currentToasts().map((t) => t.id)).not.toContain('audio-write-failed');
  });

  it('takes the failed-reconnect notices down once the recording has ended', async () => {
    const profile = readyProfile();
    profile.snapshot = { state: 'recording', session_id: 's1', recorded_ms: 0, clock_running_since_unix_ms: 1 };
    const { fake, toasts } = await mountRoot(profile);
    await screen.findByText('❚❚ Pause recording');
    const ids = () => toasts.currentToasts().map((t) => t.id);
    act(() => fake.emit('audio-warning', { kind: 'reconnect-failed', track: 'Mic' }));
    act(() => fake.emit('audio-warning', { kind: 'reconnect-failed', track: 'System' }));
    expect(ids()).toEqual(['audio-reconnect-Mic', 'audio-reconnect-System']);
    await act(async () => fake.emit('recording:snapshot', null));
    expect(ids()).toEqual([]);
  });

  it('shows device, sleep and phone notices, and notes a sleep in the live transcript', async () => {
    const { fake, toasts } = await mountRoot(readyProfile());
    await screen.findByText('No meetings yet');
    const live = await import('../src/record/liveTranscript');
    live.resetLiveTranscript('s1');
    const titles = () => toasts.currentToasts().map((t) => t.title);
    act(() => fake.emit('audio-warning', { kind: 'system-audio-lost' }));
    act(() => fake.emit('audio-warning', { kind: 'codec-downshifted', mac_stem: 'aa' }));
    act(() => fake.emit('recording:slept', { session_id: 's1', paused_at_unix_seconds: 1000, resumed_at_unix_seconds: 1600, resumed: true }));
    act(() => fake.emit('sync:import', { device_id: 'd', device_name: 'Pixel', session: 'p1', stage: 'importing' }));
    expect(titles()).toEqual([
      'System audio capture stopped',
      expect.stringMatching(/^Recording paused while the computer slept/),
      'Importing a recording from Pixel',
    ]);
    expect(live.liveTranscriptState().finals).toEqual([{ marker: 'pause', at: '', note: titles()[1] }]);
    act(() => fake.emit('sync:withdrawn', { device_id: 'd', session: 'p1' }));
    expect(titles()).not.toContain('Importing a recording from Pixel');
  });

  it('finishes only a recording that is still current', async () => {
    const profile = readyProfile();
    const { fake } = await mountRoot(profile);
    await screen.findByText('No meetings yet');
    act(() => fake.emit('tavik://recording/finish', null));
    expect(screen.getByText('No meetings yet')).toBeTruthy();

    const { registerFinishHandler } = await import('../src/record/finishSlot');
    const finish = vi.fn();
    const stop = registerFinishHandler(finish);
    // The snapshot store and the finish request are listened to once the views that use them have
    // mounted, which a busy machine takes a while to do.
    await waitFor(() => {
      expect(fake.listenerCount('recording:snapshot')).toBeGreaterThan(0);
      expect(fake.listenerCount('tavik://recording/finish')).toBeGreaterThan(0);
    });
    await act(async () => fake.emit('recording:snapshot', { state: 'recording', session_id: 's9', recorded_ms: 0, clock_running_since_unix_ms: 1 }));
    act(() => fake.emit('tavik://recording/finish', null));
    expect(finish).toHaveBeenCalledWith('s9');
    stop();
    // Without a record view the fallback marks the session finished and shows it in the library;
    // the recorder is stopped before its finalize starts.
    act(() => fake.emit('tavik://recording/finish', null));
    await screen.findByText('No meetings yet');
    await act(flush);
    const finishing = fake.calls.map((c) => c.cmd).filter((cmd) => cmd === 'stop_recording' || cmd.startsWith('recording_finalize'));
    expect(finishing).toEqual(['stop_recording', 'recording_finalize_and_summarize']);
    expect(fake.callsOf('recording_finalize_and_summarize')[0].args).toEqual({ req: { session_id: 's9' } });
    finish.mockClear();
    act(() => fake.emit('tavik://recording/finish', null));
    expect(finish).not.toHaveBeenCalled();
  });

  it('reports voice grouping only for runs it saw start', async () => {
    const { toasts } = await mountRoot(readyProfile());
    await screen.findByText('No meetings yet');
    const ids = () => toasts.currentToasts().map((t) => `${t.id}|${t.title}`);
    act(() => {
      window.dispatchEvent(new CustomEvent('tavik:diarize-done', { detail: { sessionId: 'x', ok: true } }));
    });
    expect(ids()).toEqual([]);
    act(() => {
      window.dispatchEvent(new CustomEvent('tavik:diarize-start', { detail: { sessionId: 's', title: '  ' } }));
    });
    expect(ids()).toEqual(['diarizing:s|Re-diarizing "this meeting"…']);
    act(() => {
      window.dispatchEvent(new CustomEvent('tavik:diarize-done', { detail: { sessionId: 's', ok: false } }));
    });
    expect(ids()).toEqual(['diarized:s|Voice grouping failed — "this meeting"']);
  });

  it('names the meeting of a grouping, says when it found no voice and why it failed', async () => {
    const { toasts } = await mountRoot(readyProfile(), {
      session_meta_get: (args: Args) => ({ session_id: args.sessionId, title: args.sessionId === 'weekly' ? 'Weekly sync' : null }),
      diarize_session: (args: Args) => {
        if (args.sessionId === 'weekly') return { speakers: 0, segments_seen: 0, clustered: 0, segments_labeled: 0 };
        if (args.sessionId === 'plan') return { speakers: 2, segments_seen: 9, clustered: 9, segments_labeled: 9 };
        throw {
          kind: 'Config',
          code: 'TAVIK-E014',
          message: 'config: voiceprint model: voiceprint model missing: /opt/tavik/models/voiceprints',
          friendly: 'voiceprint model: voiceprint model missing: /opt/tavik/models/voiceprints',
        };
      },
    });
    await screen.findByText('No meetings yet');
    const { runDiarize } = await import('../src/participants/runDiarize');
    const shown = (id: string) => toasts.currentToasts().find((t) => t.id === id);

    // After a re-transcription the runner has no title: the toast asks for the meeting's own.
    await act(async () => {
      await runDiarize('weekly', null, null, null);
    });
    expect(shown('diarized:weekly')).toMatchObject({ severity: 'warning', title: 'No voices found — "Weekly sync"' });
    expect(shown('diarized:weekly')?.body).toMatch(/Participants tab/);

    await act(async () => {
      await runDiarize('plan', 'Plan', null, null);
    });
    expect(shown('diarized:plan')).toMatchObject({ severity: 'done', title: 'Grouped voices — "Plan"' });

    await act(async () => {
      await runDiarize('untitled', null, null, null).catch(() => {});
    });
    expect(shown('diarized:untitled')).toMatchObject({ severity: 'error', title: 'Voice grouping failed — "this meeting"' });
    expect(shown('diarized:untitled')?.body).toMatch(/speaker models .* not in place/);
  });

  it.each([
    {
      models: 'missing',
      said: [['regen-transcript:weekly', 'done', 'Weekly sync transcribed ✓', 'Transcript · voices not grouped. The speaker models Tavik groups voices with are not in place. Settings → Providers shows how to fetch them.']],
      groupings: 0,
    },
    {
      models: 'ready',
      said: [
        ['regen-transcript:weekly', 'done', 'Weekly sync transcribed ✓', 'Transcript'],
        ['diarized:weekly', 'done', 'Grouped voices — "Weekly sync"', undefined],
      ],
      groupings: 1,
    },
  ])('says a transcription the user asked for as its outcome first, the speaker models $models', async ({ models, said, groupings }) => {
    const { toasts, fake } = await mountRoot(readyProfile(), {
      transcribe: () => null,
      dedup: () => ({ dropped: 0, kept: 4 }),
      session_meta_get: (args: Args) => ({ session_id: args.sessionId, title: 'Weekly sync' }),
      voice_model_status: () => ({ state: models, path: '/opt/tavik/models/voiceprints' }),
      diarize_session: () => {
        if (models === 'ready') return { speakers: 2, segments_seen: 4, clustered: 4, segments_labeled: 4 };
        throw { kind: 'Config', code: 'TAVIK-E014', message: 'config: voiceprint model: voiceprint model missing: /opt/tavik/models/voiceprints', friendly: '' };
      },
    });
    await screen.findByText('No meetings yet');
    await import('../src/participants/runDiarize');
    const { runSessionJob } = await import('../src/session/sessionJobs');
    await act(async () => {
      await runSessionJob('weekly', 'regen-transcript');
      for (let i = 0; i < 4; i += 1) await flush();
    });
    expect(toasts.currentToasts().map((t) => [t.id, t.severity, t.title, t.body])).toEqual(said);
    expect(fake.callsOf('diarize_session')).toHaveLength(groupings);
  });

  it('shows the title of a grouping started without one while it runs', async () => {
    const { toasts, fake } = await mountRoot(readyProfile(), {
      session_meta_get: () => ({ session_id: 'w', title: ' Weekly sync ' }),
    });
    await screen.findByText('No meetings yet');
    act(() => {
      window.dispatchEvent(new CustomEvent('tavik:diarize-start', { detail: { sessionId: 'w', title: null } }));
    });
    await act(flush);
    expect(fake.callsOf('session_meta_get')[0].args).toEqual({ sessionId: 'w' });
    expect(toasts.currentToasts().map((t) => t.title)).toEqual(['Re-diarizing "Weekly sync"…']);
  });

  it('offers an update once per version', async () => {
    const profile = readyProfile();
    profile.settings = { auto_update_check: true };
    let latest = '1.4.0';
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fake } = await mountRoot(profile, {
      check_for_update: () => ({ current: '1.3.7', latest, update_available: true, url: null, notes: null }),
    });
    await screen.findByText('No meetings yet');
    // The timers start with the main phase's effects.
    await waitFor(() => expect(fake.callsOf('list_calendar_subscriptions')).toHaveLength(1));
    expect(fake.callsOf('check_for_update')).toHaveLength(0);
    await act(async () => {
      vi.advanceTimersByTime(4000);
    });
    await screen.findByText('Tavik 1.4.0 is available.');
    fireEvent.click(screen.getByLabelText('Dismiss'));
    expect(window.localStorage.getItem('tavik:ignoredUpdate')).toBe('1.4.0');
    await act(async () => {
      vi.advanceTimersByTime(6 * 3600_000);
    });
    expect(screen.queryByText('Tavik 1.4.0 is available.')).toBeNull();
    latest = '1.4.1';
    await act(async () => {
      vi.advanceTimersByTime(6 * 3600_000);
    });
    await screen.findByText('Tavik 1.4.1 is available.');
  });

  it('warns while no transcription model is active', async () => {
    const profile = readyProfile();
    profile.asrModels = [{ id: 'a', active: false }];
    await mountRoot(profile);
    await screen.findByText('No transcription model installed.');
    fireEvent.click(screen.getByText('Open Settings'));
    await screen.findByText('Local transcription');
    expect(document.querySelector('.settings__content')?.getAttribute('data-section')).toBe('Providers');
    // There, the banner still warns but has no button leading where the user already is.
    await waitFor(() => expect(screen.queryByText('Open Settings')).toBeNull());
    expect(screen.getByText('No transcription model installed.')).toBeTruthy();
    // Another section offers the way there again.
    fireEvent.click(screen.getByText('Recordings'));
    await screen.findByText('Open Settings');
  });
});
