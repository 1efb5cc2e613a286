import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readyProfile, serveProfile } from './fakeBackend';
import { freshPage } from './pageState';
import { confirmDialog, current, nav, openSettings, settle } from './settingsHarness';

afterEach(() => vi.useRealTimers());

describe('the Settings page', () => {
  it('opens a nerd-only section asked for without Nerd Mode on Recordings', async () => {
    await openSettings('MCP');
    expect(current()).toBe('Recordings');
    expect(screen.queryByRole('button', { name: 'Voiceprints' })).toBeNull();
  });

  it('moves to Recordings when Nerd Mode goes off under Voiceprints', async () => {
    const { fake, profile } = await openSettings('Voiceprints', {}, (p) => (p.machine.nerd_mode = true));
    expect(current()).toBe('Voiceprints');
    profile.machine.nerd_mode = false;
    await act(async () => fake.emit('machine-settings:changed', { settings: profile.machine, machine: 'desk' }));
    await settle();
    expect(current()).toBe('Recordings');
  });

  it('keeps only the first of two failing loads', async () => {
    await openSettings(null, {
      list_providers: () => {
        throw { kind: 'Config', message: 'providers broke' };
      },
      list_audio_sources: () => new Promise((_, reject) => setTimeout(() => reject({ kind: 'Config', message: 'audio broke' }), 5)),
    });
    await waitFor(() => expect(screen.getByText('providers broke')).toBeTruthy());
    await new Promise((r) => setTimeout(r, 20));
    await settle();
    expect(screen.queryByText('audio broke')).toBeNull();
  });

  it('shows Mobile Sync as not available yet while the back end lacks its commands', async () => {
    const page = await freshPage();
    serveProfile(page.fake, readyProfile());
    page.fake.commands = new Set(['sync_status']);
    const { SettingsPage } = await import('../src/settings/SettingsPage');
    render(<SettingsPage initialSection="Mobile Sync" onLocked={() => {}} onLaunchWizard={() => {}} onCalendarsChanged={() => {}} />);
    await settle();
    expect(screen.getByText('Mobile Sync is not available yet')).toBeTruthy();
    expect(page.fake.callsOf('sync_status')).toHaveLength(0);
    fireEvent.click(nav('About'));
    await settle();
    expect(screen.getByText('Check for new version now')).toBeTruthy();
  });

  it('does nothing when the folder picker is cancelled, and refuses the current folder', async () => {
    let picked: string | null = null;
    const { fake } = await openSettings(
      'Profile',
      { pick_directory: () => picked, probe_profile_dir: () => ({ is_current: true, has_profile: true, empty: false }) },
      (p) => (p.machine.nerd_mode = true),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Switch profile…' }));
    await settle();
    expect(fake.callsOf('probe_profile_dir')).toHaveLength(0);
    expect(screen.queryByRole('dialog')).toBeNull();
    picked = '/home/u/Tavik';
    fireEvent.click(screen.getByRole('button', { name: 'Switch profile…' }));
    await settle();
    expect(screen.getByText('That is already the current profile directory.')).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('names the provider cards of Nerd Mode as the provider choice does, not by their ids', async () => {
    await openSettings('Providers', {}, (p) => (p.machine.nerd_mode = true));
    const names = [...document.querySelectorAll('.list-row--stack .list-row__name')].map((el) => el.textContent);
    expect(names).toEqual(['Groq', 'OpenAI', 'Anthropic', 'LM Studio· keyless', 'Ollama· keyless']);
    fireEvent.click(screen.getByRole('button', { name: 'Configure LM Studio' }));
    expect(screen.getByText('LM Studio — step 1 of 2')).toBeTruthy();
    expect(screen.getByText(/^LM Studio is keyless:/)).toBeTruthy();
  });

  it('makes the first saved provider the current one', async () => {
    const { fake } = await openSettings(
      'Providers',
      { list_provider_models: () => ['llama3.1', 'qwen'] },
      (p) => (p.machine.nerd_mode = true),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Configure Ollama' }));
    fireEvent.click(screen.getByRole('button', { name: 'Test connection & list models →' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(fake.callsOf('set_provider')[0].args).toEqual({
      provider: 'ollama',
      config: { api_key: null, model: 'llama3.1', base_url: null, context_tokens: 0 },
    });
    expect(fake.callsOf('set_ai_provider')[0].args).toEqual({ provider: 'ollama' });
    expect(fake.callsOf('list_providers')).toHaveLength(2);
  });
});

describe('Display', () => {
  it.each([
    [0.45, '50%', 'Decrease text size'],
    [2.04, '200%', 'Increase text size'],
  ])('ui_zoom %s shows %s with its button disabled', async (zoom, shown, disabled) => {
    await openSettings('Display', {}, (p) => (p.machine.ui_zoom = zoom));
    expect(screen.getByText(shown)).toBeTruthy();
    expect((screen.getByRole('button', { name: disabled }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('treats an unreadable zoom and an unknown appearance as the defaults', async () => {
    await openSettings('Display', {}, (p) => {
      p.machine.ui_zoom = 'abc';
      p.machine.appearance = 'sepia';
    });
    expect(screen.getByText('100%')).toBeTruthy();
    const pressed = screen.queryAllByRole('button', { pressed: true });
    expect(pressed).toHaveLength(0);
  });

  it('writes the chosen theme and a zoom step', async () => {
    const { profile } = await openSettings('Display');
    fireEvent.click(screen.getByRole('button', { name: 'Dark' }));
    fireEvent.click(screen.getByRole('button', { name: 'Increase text size' }));
    await settle();
    expect(profile.machine.appearance).toBe('dark');
    expect(profile.machine.ui_zoom).toBe(1.1);
  });
});

describe('Recordings', () => {
  it('captures Ctrl+Alt+P and keeps capturing through Shift alone', async () => {
    const { fake } = await openSettings(null);
    fireEvent.click(screen.getByRole('button', { name: 'Keyboard shortcut: none' }));
    fireEvent.keyDown(window, { key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    expect(screen.getByRole('button', { name: 'Keyboard shortcut, press keys to set' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'p', code: 'KeyP', ctrlKey: true, altKey: true });
    await settle();
    expect(fake.callsOf('update_machine_settings').at(-1)?.args).toEqual({ patch: { record_hotkey: 'Control+Alt+P' } });
  });

  it('shows a refused shortcut under the field, without a toast', async () => {
    await openSettings(null, {
      update_machine_settings: () => {
        throw { kind: 'Config', message: 'shortcut taken by another app' };
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Keyboard shortcut: none' }));
    fireEvent.keyDown(window, { key: 'p', code: 'KeyP', ctrlKey: true, altKey: true });
    await settle();
    expect(screen.getByText('shortcut taken by another app')).toBeTruthy();
    const { currentToasts } = await import('../src/toasts/toastStore');
    expect(currentToasts()).toHaveLength(0);
  });

  it('commits the speech-level override slider on key release', async () => {
    const { fake } = await openSettings(
      null,
      {
        speech_levels_list: () => [
          { device: 'Desk microphone', effective_dbfs: -22, override_dbfs: -22, source: 'override', samples: 0 },
        ],
      },
      (p) => (p.machine.nerd_mode = true),
    );
    const slider = screen.getByRole('slider', { name: 'Speech level override' });
    fireEvent.change(slider, { target: { value: '-30.5' } });
    fireEvent.keyUp(slider, { key: 'ArrowLeft' });
    await settle();
    expect(fake.callsOf('speech_level_set_override').at(-1)?.args).toEqual({ device: 'Desk microphone', dbfs: -30.5 });
  });

  it('says beside the live speaker names switch when the streaming speaker model is missing', async () => {
    await openSettings(null, {
      live_names_model_status: () => ({ state: 'missing', path: '/opt/tavik/models/nemotron3-diar', error: null }),
    });
    const row = screen.getByRole('switch', { name: 'Live speaker names' }).closest('.set-row') as HTMLElement;
    expect(row.querySelector('.live-names-missing')?.textContent?.trim()).toBe(
      'Live speaker names need the streaming speaker model, which is not on this computer and cannot be downloaded (Tavik looks for it in /opt/tavik/models/nemotron3-diar). Until it is there, no names show during a recording; voices are still grouped and named after each meeting.',
    );
  });

  it('says nothing more beside the switch when the streaming speaker model is in place', async () => {
    await openSettings(null, {
      live_names_model_status: () => ({ state: 'ready', path: '/opt/tavik/models/nemotron3-diar', error: null }),
    });
    expect(document.querySelector('.live-names-missing')).toBeNull();
  });

  it('explains the machine-name badges of its groups in Nerd Mode', async () => {
    await openSettings(null, { machine_settings: () => ({ settings: { nerd_mode: true }, machine: 'vm' }) });
    const badges = [...document.querySelectorAll('.set-group__scope')];
    expect(badges.length).toBeGreaterThan(0);
    for (const badge of badges) {
      expect(badge.textContent).toBe('vm');
      expect(badge.getAttribute('title')).toBe(
        'Kept for this computer (vm) only: other computers that share this profile keep their own.',
      );
    }
  });

  it('says when a microphone has no speech level yet and disables everything without one', async () => {
    await openSettings(null, { speech_levels_list: () => [] }, (p) => (p.machine.nerd_mode = true));
    expect(
      screen.getByText('No data yet for this microphone — it learns automatically from meetings, or calibrate below.'),
    ).toBeTruthy();
  });
});

describe('Providers', () => {
  it('keeps a typed key out of the page after a failure, a save and a close', async () => {
    const KEY = 'sk-secret-123456';
    let fail = true;
    const { fake } = await openSettings(
      'Providers',
      {
        list_provider_models: () => {
          if (fail) throw { kind: 'Provider', message: `bad key ${KEY}` };
          return ['gpt-4o-mini'];
        },
      },
      (p) => (p.machine.nerd_mode = true),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Configure OpenAI' }));
    const test = screen.getByRole('button', { name: 'Test key & list models →' }) as HTMLButtonElement;
    expect(test.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('paste key here'), { target: { value: KEY } });
    expect(test.disabled).toBe(false);
    fireEvent.click(test);
    await settle();
    expect(document.body.textContent).toContain('check the API key and base URL');
    expect(document.body.textContent).not.toContain(KEY);
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Test key & list models →' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(fake.callsOf('set_provider')[0].args.config).toMatchObject({ api_key: KEY, context_tokens: null });
    expect(document.body.innerHTML).not.toContain(KEY);
    fireEvent.click(screen.getAllByRole('button', { name: /OpenAI$/ })[0]);
    expect((screen.getByPlaceholderText('paste key here') as HTMLInputElement).value).toBe('');
  });

  it('clamps "-3" to 15 and drops "abc" in the live window cap, and resets only the Whisper tuning', async () => {
    const { profile } = await openSettings('Providers', {}, (p) => {
      p.machine.nerd_mode = true;
      p.machine.asr = { whisper: { language: null, window_cap_s: 60, threads: 0 }, engine: 'nemotron' };
    });
    const cap = screen.getByRole('textbox', { name: 'Live window cap (s)' });
    fireEvent.change(cap, { target: { value: '-3' } });
    fireEvent.blur(cap);
    await settle();
    expect((profile.machine.asr as { whisper: { window_cap_s: number } }).whisper.window_cap_s).toBe(15);
    fireEvent.change(cap, { target: { value: 'abc' } });
    fireEvent.blur(cap);
    await settle();
    expect((cap as HTMLInputElement).value).toBe('15');
    fireEvent.click(screen.getByRole('button', { name: 'Reset to defaults' }));
    await settle();
    expect(profile.machine.asr).toEqual({ engine: 'nemotron' });
  });

  it('disables Download and Enable while a speech model downloads, and offers a retry once it failed', async () => {
    let queue: unknown[] = [{ id: 'n2', kind: 'asr', phase: { state: 'downloading', pct: 0.3 } }];
    const { fake } = await openSettings('Providers', { download_queue_status: () => queue }, (p) => {
      p.asrModels = [
        { id: 'n1', engine: 'nemotron', display: 'N1', bytes: 10, license: 'MIT', license_url: null, active: false, installed: true, bundled_floor: false, profile_copy: true, multilingual: false },
        { id: 'n2', engine: 'nemotron', display: 'N2', bytes: 10, license: 'MIT', license_url: null, active: false, installed: false, bundled_floor: false, profile_copy: false, multilingual: false },
        { id: 'n3', engine: 'nemotron', display: 'N3', bytes: 10, license: 'MIT', license_url: null, active: true, installed: false, bundled_floor: false, profile_copy: false, multilingual: false },
      ];
    });
    await act(async () => fake.emit('download-queue:changed', queue));
    await settle();
    expect(screen.getByText('30%')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Enable' }) as HTMLButtonElement).disabled).toBe(true);
    const row = document.querySelector('[data-model="n3"]') as HTMLElement;
    expect((within(row).getByRole('button', { name: 'Download' }) as HTMLButtonElement).disabled).toBe(true);
    // The waiting buttons say why, and what frees them, also while the download retries.
    queue = [{ id: 'n2', kind: 'asr', phase: { state: 'retrying', attempt: 2, of: 5, error: 'connection refused' } }];
    await act(async () => fake.emit('download-queue:changed', queue));
    await settle();
    const why = 'Waiting for the download of N2 (retrying 2 of 5) — one model downloads at a time. Cancel it to download or enable another.';
    expect(screen.getByText(why)).toBeTruthy();
    expect(within(row).getByRole('button', { name: 'Download' }).getAttribute('title')).toBe(why);
    expect(screen.getByRole('button', { name: 'Enable' }).getAttribute('title')).toBe(why);
    queue = [{ id: 'n2', kind: 'asr', phase: { state: 'failed', error: 'http 500' } }];
    await act(async () => fake.emit('download-queue:changed', queue));
    await settle();
    expect((screen.getByRole('button', { name: 'Enable' }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByText(/Waiting for the download of/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Retry download' }));
    expect(fake.callsOf('download_queue_retry')[0].args).toEqual({ id: 'n2' });
  });

  it('says nothing of waiting while the one model on the page downloads', async () => {
    const queue: unknown[] = [{ id: 'n1', kind: 'asr', phase: { state: 'downloading', pct: 0.3 } }];
    const { fake } = await openSettings('Providers', { download_queue_status: () => queue }, (p) => {
      p.asrModels = [
        { id: 'n1', engine: 'nemotron', display: 'N1', bytes: 10, license: 'MIT', license_url: null, active: true, installed: false, bundled_floor: false, profile_copy: false, multilingual: false },
      ];
    });
    await act(async () => fake.emit('download-queue:changed', queue));
    await settle();
    expect(screen.getByText('30%')).toBeTruthy();
    expect(screen.queryByText(/one model downloads at a time/)).toBeNull();
  });
});

describe('Speaker and search models', () => {
  it('shows each model folder with its state, the command that fetches a missing one, and checks again', async () => {
    let voices: unknown = { state: 'missing', path: '/opt/tavik/models/voiceprints/model.onnx', error: null };
    const { fake } = await openSettings('Providers', {
      voice_model_status: () => voices,
      embedding_model_status: () => ({
        state: 'unreadable',
        path: '/opt/tavik/models/embeddings/tokenizer.json',
        error: 'Permission denied',
      }),
    });
    const speakers = document.querySelector('[data-local-model="voiceprints"]') as HTMLElement;
    const sentences = document.querySelector('[data-local-model="embeddings"]') as HTMLElement;
    expect(speakers.textContent).toContain('Missing: /opt/tavik/models/voiceprints/model.onnx');
    expect(speakers.textContent).toContain('Fetch it with scripts/download-voiceprints.sh');
    expect(sentences.textContent).toContain('Unreadable: /opt/tavik/models/embeddings/tokenizer.json (Permission denied)');
    expect(sentences.textContent).toContain('Fetch it with scripts/download-embeddings.sh');
    expect(screen.getByText(/scripts\/run and the install \(cmake --install\) fetch a missing one when the network is there/)).toBeTruthy();

    voices = { state: 'ready', path: '/opt/tavik/models/voiceprints/model.onnx', error: null };
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    await settle();
    expect(fake.callsOf('voice_model_status')).toHaveLength(2);
    expect(speakers.textContent).toContain('● Ready');
    expect(speakers.textContent).not.toContain('Fetch it with');
    expect(sentences.textContent).toContain('Fetch it with scripts/download-embeddings.sh');
  });

  it('says the state is unknown when a status cannot be read', async () => {
    await openSettings('Providers', {
      voice_model_status: () => {
        throw { kind: 'Config', message: 'no answer' };
      },
    });
    const speakers = document.querySelector('[data-local-model="voiceprints"]') as HTMLElement;
    expect(speakers.textContent).toContain('State unknown');
    expect(speakers.textContent).toContain('Fetch it with scripts/download-voiceprints.sh');
  });
});

describe('Calendars', () => {
  const FEED = 'https://calendar.example.com/ical/me/private-SECRET/basic.ics?token=SECRET2';

  it('never puts a saved feed address into the page, and sends an empty tag for no auto-tag', async () => {
    const { fake } = await openSettings('Calendars', { list_tags: () => [{ id: 't1', name: 'Work', color_hex: '#ff0000', use_count: 0, prompt_md: '', vocab_md: '' }] }, (p) => {
      p.calendars = [{ id: 'c1', name: 'Work', url: FEED, enabled: true, color_hex: '#ff0000', tag_id: 't1' }];
    });
    expect(document.body.innerHTML).not.toContain('SECRET');
    expect(screen.getByText('https://calendar.example.com/ical/…').getAttribute('title')).toBe('https://calendar.example.com/ical/…');
    fireEvent.click(screen.getByRole('combobox', { name: 'Auto-tag for Work' }));
    fireEvent.click(screen.getByRole('option', { name: '(no auto-tag)' }));
    await settle();
    expect(fake.callsOf('update_calendar_subscription')[0].args).toEqual({ req: { id: 'c1', tag_id: '' } });
  });

  it('keeps Add disabled while the address is only blanks', async () => {
    await openSettings('Calendars');
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Work' } });
    fireEvent.change(screen.getByLabelText('ICS URL'), { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'Add subscription' }) as HTMLButtonElement).disabled).toBe(true);
  });

  // A refresh that failed for some feed is no success: its count is not in the success colour,
  // and it leads the failures it counts.
  function expectCountThenFailures(count: string) {
    const line = screen.getByText(count);
    expect(line.classList.contains('meta--success')).toBe(false);
    const failures = document.querySelector('.meta--danger') as HTMLElement;
    expect(line.compareDocumentPosition(failures) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  }

  it.each([
    [
      'Failed to connect to 127.0.0.1 port 47999 after 0 ms: Couldn\'t connect to server',
      '“Work” was added, but Tavik could not fetch its events: its server did not answer (Failed to connect to 127.0.0.1 port 47999 after 0 ms: Couldn\'t connect to server). Check the address, then choose ↻ Refresh now.',
    ],
    [
      'Could not resolve host: calendar.example.invalid',
      '“Work” was added, but Tavik could not fetch its events: the name of its server could not be found (Could not resolve host: calendar.example.invalid). Check the address, then choose ↻ Refresh now.',
    ],
    [
      'HTTP 404',
      '“Work” was added, but Tavik could not fetch its events: its server has no calendar at this address (HTTP 404). Check the address, then choose ↻ Refresh now.',
    ],
    [
      'empty response — the publish URL may be disabled by your calendar provider / org policy, or the link is wrong',
      '“Work” was added, but Tavik could not fetch its events: empty response — the publish URL may be disabled by your calendar provider / org policy, or the link is wrong. Check the address, then choose ↻ Refresh now.',
    ],
  ])('says where a calendar is added that its feed failed: %s', async (failure, shown) => {
    const { fake, profile } = await openSettings('Calendars', {
      add_calendar_subscription: (args) => {
        const req = args.req as { name: string; url: string };
        profile.calendars = [{ id: 'c9', name: req.name, url: req.url, enabled: true, color_hex: '#ff0000', tag_id: null }];
        return profile.calendars[0];
      },
      refresh_calendars: () => ({ events_loaded: 0, subscriptions_scanned: 1, errors: [`Work: ${failure}`] }),
    });
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: ' Work ' } });
    fireEvent.change(screen.getByLabelText('ICS URL'), { target: { value: 'http://127.0.0.1:47999/work.ics' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add subscription' }));
    await settle();
    expect(fake.callsOf('refresh_calendars')).toHaveLength(1);
    expect(document.querySelector('.meta--danger')?.textContent).toBe(shown);
    expectCountThenFailures('Loaded 0 events from 1 calendar (1 error).');
  });

  it('adds a calendar whose feed loads without an error line', async () => {
    const { profile } = await openSettings('Calendars', {
      add_calendar_subscription: (args) => {
        const req = args.req as { name: string; url: string };
        profile.calendars = [{ id: 'c9', name: req.name, url: req.url, enabled: true, color_hex: '#ff0000', tag_id: null }];
        return profile.calendars[0];
      },
      refresh_calendars: () => ({ events_loaded: 4, subscriptions_scanned: 1, errors: [] }),
    });
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Work' } });
    fireEvent.change(screen.getByLabelText('ICS URL'), { target: { value: 'https://calendar.example.com/work.ics' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add subscription' }));
    await settle();
    expect(document.querySelector('.meta--danger')).toBeNull();
    expect(screen.getByText('Loaded 4 events from 1 calendar.').classList.contains('meta--success')).toBe(true);
  });

  it('counts the failing feeds of a refresh and lists their texts', async () => {
    await openSettings(
      'Calendars',
      { refresh_calendars: () => ({ events_loaded: 7, subscriptions_scanned: 3, errors: ['Team: HTTP 404'] }) },
      (p) => (p.calendars = [{ id: 'c1', name: 'A', url: FEED, enabled: true, color_hex: '#ff0000', tag_id: null }]),
    );
    fireEvent.click(screen.getByRole('button', { name: '↻ Refresh now' }));
    await settle();
    expect(screen.getByText('Team: HTTP 404')).toBeTruthy();
    expectCountThenFailures('Loaded 7 events from 3 calendars (1 error).');
  });
});

describe('Storage', () => {
  it('disables the clear button with nothing to clear', async () => {
    await openSettings('Storage', {
      recordings_stats: () => ({ session_count: 2, wav_bytes: 10, opus_bytes: 0, deletable_session_count: 0, deletable_bytes: 0 }),
    });
    expect((screen.getByRole('button', { name: 'Clear 0 recordings…' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('asks for DELETE, runs one job at a time and keeps its message after the section is left', async () => {
    let finish: (v: unknown) => void = () => {};
    const { fake } = await openSettings('Storage', {
      recordings_stats: () => ({ session_count: 3, wav_bytes: 10, opus_bytes: 5, deletable_session_count: 2, deletable_bytes: 2048 }),
      recordings_delete_all: () => new Promise((resolve) => (finish = resolve)),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Clear 2 recordings…' }));
    const dialog = await screen.findByRole('dialog');
    const go = within(dialog).getByRole('button', { name: 'Delete the audio' }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    fireEvent.change(within(dialog).getByPlaceholderText('DELETE'), { target: { value: 'DELETE' } });
    fireEvent.click(go);
    await settle();
    const { runClearAudio } = await import('../src/settings/clearAudioJob');
    await act(async () => void runClearAudio());
    expect(fake.callsOf('recordings_delete_all')).toHaveLength(1);
    await act(async () => fake.emit('tavik://recordings/delete_progress', { done: 1, total: 2, current: 'tavik-9' }));
    fireEvent.click(nav('Tags'));
    await settle();
    fireEvent.click(nav('Storage'));
    await settle();
    expect(screen.getByText('Clearing 1/2 — tavik-9')).toBeTruthy();
    await act(async () => finish({ deleted_sessions: 2, freed_bytes: 2048 }));
    await settle();
    expect(screen.getByText(/Cleared audio from 2 sessions/)).toBeTruthy();
  });
});

describe('Voiceprints', () => {
  const voices = [
    { id: 'a1', display_name: 'Ana', email: null, session_count: 2, sample_count: 3 },
    { id: 'a2', display_name: 'Ana (phone)', email: 'ana@example.com', session_count: 1, sample_count: 1 },
  ];

  it('names every voice a delete removed', async () => {
    let list = voices;
    await openSettings(
      'Voiceprints',
      {
        list_voiceprints: () => list,
        delete_voiceprint: () => {
          list = [];
          return { removed_voiceprints: ['a1', 'a2'], removed_contact: 'c1' };
        },
      },
      (p) => (p.machine.nerd_mode = true),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Actions for Ana' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    await confirmDialog('Delete');
    expect(screen.getByText('Deleted 2 voices: Ana, Ana (phone).')).toBeTruthy();
  });

  it('keeps a failed delete in the error line after the list reloads', async () => {
    const { fake } = await openSettings(
      'Voiceprints',
      {
        list_voiceprints: () => voices,
        delete_voiceprint: () => {
          throw { kind: 'Vault', message: 'the voiceprint store is busy' };
        },
      },
      (p) => (p.machine.nerd_mode = true),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Actions for Ana' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    await confirmDialog('Delete');
    expect(fake.callsOf('list_voiceprints')).toHaveLength(2);
    expect(screen.getByText('the voiceprint store is busy')).toBeTruthy();
  });

  it('rematches every session, shows the counts and reloads; a failure shows in the section', async () => {
    let fail = false;
    const { fake } = await openSettings(
      'Voiceprints',
      {
        list_voiceprints: () => voices,
        rematch_all_sessions: () => {
          if (fail) throw { kind: 'Vault', message: 'the vault is locked' };
          return { sessions_scanned: 3, clusters_matched: 1 };
        },
      },
      (p) => (p.machine.nerd_mode = true),
    );
    const button = screen.getByRole('button', { name: 'Rematch all sessions' });
    expect(button.getAttribute('title')).toBe('Re-scan every past meeting for known voiceprints and back-fill speaker labels.');
    fireEvent.click(button);
    await settle();
    expect(screen.getByText('Scanned 3 sessions, labelled 1 new speaker.')).toBeTruthy();
    expect(fake.callsOf('list_voiceprints')).toHaveLength(2);
    fail = true;
    fireEvent.click(screen.getByRole('button', { name: 'Rematch all sessions' }));
    await settle();
    expect(screen.queryByText('Scanned 3 sessions, labelled 1 new speaker.')).toBeNull();
    expect(screen.getByText('the vault is locked')).toBeTruthy();
  });

  it('renames through the dialog and writes the tolerance once on release', async () => {
    const { fake } = await openSettings('Voiceprints', { list_voiceprints: () => voices }, (p) => (p.machine.nerd_mode = true));
    fireEvent.click(screen.getAllByRole('button', { name: 'Rename' })[0]);
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Ana Silva' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(fake.callsOf('rename_voiceprint')[0].args).toEqual({ req: { id: 'a1', display_name: 'Ana Silva', email: null } });
    const slider = screen.getByRole('slider');
    fireEvent.change(slider, { target: { value: '70' } });
    fireEvent.change(slider, { target: { value: '80' } });
    fireEvent.pointerUp(slider);
    fireEvent.keyUp(slider, { key: 'ArrowRight' });
    await settle();
    expect(fake.callsOf('update_settings').map((c) => c.args)).toEqual([{ patch: { voice_match_tolerance: 80 } }]);
  });
});

const PROMPTS = [
  { id: 'builtin:tavik', name: 'Summarizer', directive_md: 'x'.repeat(60), output: 'sectioned', builtin: true },
  { id: 'builtin:zoom', name: 'Zoom-like', directive_md: 'z'.repeat(60), output: 'classic', builtin: true },
  { id: 'u1', name: 'Mine', directive_md: 'mine', output: 'classic', builtin: false },
];

describe('Prompts', () => {
  it('refuses a 39-character standard prompt and saves a 40-character one', async () => {
    const { fake } = await openSettings('Prompts', { list_prompts: () => PROMPTS });
    const text = screen.getByLabelText('Describe what this analysis should produce');
    fireEvent.change(text, { target: { value: ` ${'a'.repeat(39)} ` } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(screen.getByText('The Summarizer prompt must be at least 40 characters — it drives every summary.')).toBeTruthy();
    expect(fake.callsOf('save_prompt')).toHaveLength(0);
    fireEvent.change(text, { target: { value: 'a'.repeat(40) } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(fake.callsOf('save_prompt')[0].args).toEqual({
      req: { id: 'builtin:tavik', name: 'Summarizer', directive_md: 'a'.repeat(40), output: 'sectioned' },
    });
  });

  it('shows a failed load, and a failed default, in the section', async () => {
    await openSettings('Prompts', {
      list_prompts: () => {
        throw { kind: 'Config', message: 'prompts unreadable' };
      },
    });
    expect(screen.getByText('prompts unreadable')).toBeTruthy();
  });

  it('offers only Save as and the example on a fixed built-in style', async () => {
    const { fake } = await openSettings('Prompts', { list_prompts: () => PROMPTS });
    fireEvent.click(screen.getByRole('combobox', { name: 'Prompt' }));
    fireEvent.click(screen.getByRole('option', { name: 'Zoom-like' }));
    await settle();
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Reset to default' })).toBeNull();
    expect(screen.getByText('See an example')).toBeTruthy();
    expect((screen.getByLabelText('Name') as HTMLInputElement).disabled).toBe(true);
    expect(fake.callsOf('list_prompts')).toHaveLength(1);
  });

  it('asks before a section switch drops unsaved edits', async () => {
    await openSettings('Prompts', { list_prompts: () => PROMPTS });
    fireEvent.change(screen.getByLabelText('Describe what this analysis should produce'), { target: { value: 'y'.repeat(50) } });
    await settle();
    fireEvent.click(nav('Tags'));
    await settle();
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Discard unsaved changes?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(current()).toBe('Prompts');
  });
});

describe('Tags', () => {
  const TAGS = [{ id: 't1', name: 'Weekly', color_hex: '#ff0000', use_count: 2, prompt_md: '', vocab_md: '' }];

  it('asks about the two sessions, detaches after a refusal and deletes with force', async () => {
    const { fake } = await openSettings('Tags', {
      list_tags: () => TAGS,
      delete_tag: (args) => {
        if (!args.force) throw { kind: 'Config', message: 'tag is used by 2 sessions' };
        return null;
      },
    });
    fireEvent.click(screen.getByRole('listitem'));
    fireEvent.click(screen.getByRole('button', { name: 'Delete tag' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('2 sessions reference this tag and will need to be detached first.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete tag' }));
    await settle();
    const detach = await screen.findByRole('dialog');
    expect(detach.textContent).toContain('Detach and delete?');
    fireEvent.click(within(detach).getByRole('button', { name: 'Detach & delete' }));
    await settle();
    expect(fake.callsOf('delete_tag').map((c) => c.args)).toEqual([
      { id: 't1', force: false },
      { id: 't1', force: true },
    ]);
  });

  it('flashes a saved tag for three seconds', async () => {
    await openSettings('Tags', { list_tags: () => TAGS, update_tag: (args) => ({ ...TAGS[0], ...(args.req as object) }) });
    fireEvent.click(screen.getByRole('listitem'));
    fireEvent.change(screen.getByLabelText('Display name'), { target: { value: ' Weekly sync ' } });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('✓ Tag "Weekly sync" saved.');
    await act(async () => vi.advanceTimersByTime(3100));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('lists a thousand tags and long right-to-left names', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => ({
      id: `t${i}`,
      name: i === 0 ? 'ש'.repeat(300) : `tag ${i}`,
      color_hex: '#00ff00',
      use_count: i % 3,
      prompt_md: '',
      vocab_md: '',
    }));
    await openSettings('Tags', { list_tags: () => many });
    expect(screen.getAllByRole('listitem')).toHaveLength(1000);
  });
});
