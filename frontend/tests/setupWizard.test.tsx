import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { freshProfile, serveProfile, type FakeProfile } from './fakeBackend';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

async function wizard(profile: FakeProfile, overrides = {}, mode: 'first-run' | 'reconfigure' = 'first-run') {
  const page = await freshPage();
  serveProfile(page.fake, profile, overrides);
  const { SetupWizard } = await import('../src/wizard/SetupWizard');
  const complete = vi.fn();
  const cancel = vi.fn();
  render(<SetupWizard mode={mode} onComplete={complete} onCancel={cancel} />);
  return { ...page, complete, cancel };
}

const progress = () => screen.getByLabelText('Setup progress').textContent;

async function toIntro() {
  fireEvent.click(await screen.findByText('Get started'));
  await screen.findByText('What is your name?');
}

describe('SetupWizard, first run', () => {
  it('ends after the intro step when the chosen folder already holds a profile', async () => {
    const profile = { ...freshProfile(), vaultExists: true };
    const { fake, complete } = await wizard(profile);
    await screen.findByText('Step 1 / 5 — Welcome');
    expect(fake.callsOf('onboarding_plan')).toHaveLength(1);
    await toIntro();
    expect(progress()).toBe('Step 2 / 5 — About you');
    expect(screen.getByText('/home/u/Tavik')).toBeTruthy();
    fireEvent.click(screen.getByText('Continue'));
    await waitFor(() => expect(complete).toHaveBeenCalledTimes(1));
    expect(fake.callsOf('bootstrap_set')[0].args).toEqual({ profileDir: '/home/u/Tavik' });
    expect(fake.callsOf('init_vault_machine_mode')).toHaveLength(0);
    expect(fake.callsOf('update_settings')[0].args).toEqual({ patch: { user_display_name: null, auto_update_check: true } });
  });

  it('does not make a second vault when the user goes back and continues again', async () => {
    const profile = freshProfile();
    const { fake, complete } = await wizard(profile);
    await toIntro();
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText('Step 3 / 5 — Microphone');
    fireEvent.click(screen.getByTitle('Go back to the previous step.'));
    expect(progress()).toBe('Step 2 / 5 — About you');
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText('Step 3 / 5 — Microphone');
    expect(fake.callsOf('init_vault_machine_mode')).toHaveLength(1);
    expect(complete).not.toHaveBeenCalled();
  });

  it('reads "vault already exists" as a profile that is there already', async () => {
    const { complete } = await wizard(freshProfile(), {
      init_vault_machine_mode: () => {
        throw { kind: 'Config', code: 'TAVIK-E014', message: 'config: vault already exists', friendly: 'vault already exists' };
      },
    });
    await toIntro();
    fireEvent.click(screen.getByText('Continue'));
    await waitFor(() => expect(complete).toHaveBeenCalledTimes(1));
  });

  it('shows any other failure of the intro step and stays there', async () => {
    const { complete } = await wizard(freshProfile(), {
      bootstrap_set: () => {
        throw { kind: 'Config', code: 'TAVIK-E014', message: 'config: x', friendly: 'the folder was not chosen in the folder picker' };
      },
    });
    await toIntro();
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText('the folder was not chosen in the folder picker (TAVIK-E014)');
    expect(progress()).toBe('Step 2 / 5 — About you');
    expect(complete).not.toHaveBeenCalled();
  });

  it('offers no folder choice under the environment override and sends the override', async () => {
    const profile = { ...freshProfile(), envProfileDir: '/srv/tavik-profile' };
    const { fake } = await wizard(profile);
    await toIntro();
    expect(screen.queryByRole('radio')).toBeNull();
    expect(screen.getByText('(set via TAVIK_PROFILE_DIR)', { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText('Step 3 / 5 — Microphone');
    expect(fake.callsOf('bootstrap_set')[0].args).toEqual({ profileDir: '/srv/tavik-profile' });
  });

  it('needs a picked folder under the custom choice', async () => {
    const { fake } = await wizard(freshProfile(), { pick_directory: () => '/mnt/sync/Tavik' });
    await toIntro();
    fireEvent.click(screen.getByLabelText(/Custom location/));
    expect((screen.getByText('Continue') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText('Browse…'));
    await screen.findByText('/mnt/sync/Tavik');
    expect(fake.callsOf('pick_directory')[0].args).toEqual({ purpose: 'profile-new' });
    expect(screen.getByText('Change…')).toBeTruthy();
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText('Step 3 / 5 — Microphone');
    expect(fake.callsOf('bootstrap_set')[0].args).toEqual({ profileDir: '/mnt/sync/Tavik' });
  });

  it('goes on without a microphone and leaves the stored one alone', async () => {
    const profile = { ...freshProfile(), mics: [] };
    const { fake } = await wizard(profile);
    await toIntro();
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText('No microphones detected. Configure later in Settings.');
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText('Would you like live speaker names?');
    expect(fake.callsOf('update_machine_settings')).toHaveLength(0);
    fireEvent.click(screen.getByLabelText('Turn off live speaker names'));
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText("Here's how Tavik is set up");
    expect(fake.callsOf('update_machine_settings')[0].args).toEqual({ patch: { live_speaker_names: false } });
  });
});

describe('SetupWizard, live speaker names', () => {
  const NOTE =
    'Live speaker names need the streaming speaker model, which is not on this computer and cannot be downloaded (Tavik looks for it in /opt/tavik/models/nemotron3-diar). Until it is there, no names show during a recording; voices are still grouped and named after each meeting.';

  async function toNames(state: string) {
    const profile = { ...freshProfile(), mics: [] };
    const page = await wizard(profile, {
      live_names_model_status: () => ({ state, path: '/opt/tavik/models/nemotron3-diar', error: null }),
    });
    await toIntro();
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText('No microphones detected. Configure later in Settings.');
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText('Would you like live speaker names?');
    await act(flush);
    return page;
  }
  const choice = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

  it('recommends live speaker names and starts with them on while the streaming speaker model is there', async () => {
    const { fake } = await toNames('ready');
    expect(screen.queryByText(NOTE)).toBeNull();
    // The Part's note, word for word, where the names can show.
    expect(
      screen.getByText(
        'Names appear above the live captions. They take more memory and get better as you use Tavik more. Most people should turn this on; turn it off if your system feels slow. You can change it any time in Settings → Recordings.',
      ),
    ).toBeTruthy();
    expect(choice('Turn on live speaker names (recommended)').checked).toBe(true);
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText("Here's how Tavik is set up");
    expect(fake.callsOf('update_machine_settings')[0].args).toEqual({ patch: { live_speaker_names: true } });
  });

  it('says the model is missing, recommends nothing and starts with the names off without it', async () => {
    const { fake } = await toNames('missing');
    expect(screen.getByText(NOTE)).toBeTruthy();
    expect(screen.queryByText(/\(recommended\)/)).toBeNull();
    // Above the box that says the names cannot show here, nothing urges turning them on.
    expect(screen.queryByText(/Most people should turn this on/)).toBeNull();
    expect(
      screen.getByText(
        'Names appear above the live captions. They take more memory and get better as you use Tavik more. You can change it any time in Settings → Recordings.',
      ),
    ).toBeTruthy();
    expect(choice('Turn on live speaker names').checked).toBe(false);
    expect(choice('Turn off live speaker names').checked).toBe(true);
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText("Here's how Tavik is set up");
    expect(fake.callsOf('update_machine_settings')[0].args).toEqual({ patch: { live_speaker_names: false } });
  });

  it('still lets the user turn them on without the model', async () => {
    const { fake } = await toNames('missing');
    fireEvent.click(choice('Turn on live speaker names'));
    fireEvent.click(screen.getByText('Continue'));
    await screen.findByText("Here's how Tavik is set up");
    expect(fake.callsOf('update_machine_settings')[0].args).toEqual({ patch: { live_speaker_names: true } });
  });
});

describe('SetupWizard, reconfigure', () => {
  it('shows only the microphone step and saves the chosen microphone', async () => {
    const profile = {
      ...freshProfile(),
      machine: { default_mic_source_id: 9 },
      mics: [
        { id: 7, kind: 'mic', description: 'Desk microphone' },
        { id: 9, kind: 'mic', description: 'Headset' },
        { id: 11, kind: 'monitor', description: 'Speakers' },
      ],
    };
    const { fake, complete, cancel } = await wizard(profile, {}, 'reconfigure');
    await screen.findByRole('combobox', { name: 'Microphone' });
    expect(progress()).toBe('Step 1 / 1 — Microphone');
    await waitFor(() => expect(screen.getByRole('combobox').textContent).toContain('Headset'));
    fireEvent.click(screen.getByRole('combobox'));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Desk microphone', 'Headset']);
    fireEvent.click(screen.getByRole('option', { name: 'Desk microphone' }));
    fireEvent.click(screen.getByText('Use this microphone'));
    await waitFor(() => expect(complete).toHaveBeenCalledTimes(1));
    expect(fake.callsOf('update_machine_settings')[0].args).toEqual({ patch: { default_mic_source_id: 7 } });
    fireEvent.click(screen.getByTitle('Close the wizard and return to Settings.'));
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});

describe('setup plan', () => {
  it.each([
    [undefined, false, 'queued'],
    [undefined, true, 'ready'],
    [{ state: 'downloading', pct: 0.456 }, false, 'downloading 46%'],
    [{ state: 'downloading', pct: 0.456, received_bytes: 524_288, total_bytes: 1_149_174 }, false, 'downloading 46% · 512 KB of 1.1 MB'],
    [
      { state: 'downloading', pct: 0.456, received_bytes: 524_288, total_bytes: 1_149_174, waiting_for_network: true },
      false,
      'waiting for the network, 46% · 512 KB of 1.1 MB',
    ],
    [
      { state: 'downloading', pct: 0.012, received_bytes: 14_336, total_bytes: 1_149_174, fetching_again: true },
      false,
      'downloading again (a resumed file did not match its checksum), 1% · 14 KB of 1.1 MB',
    ],
    [{ state: 'retrying', attempt: 2, of: 5, error: 'timed out' }, false, 'retrying, attempt 2 of 5'],
    [{ state: 'failed', error: 'No space left on device' }, false, 'failed: There is not enough free space for this model'],
    [
      { state: 'failed', error: 'config: download model: GET https://h/m: Could not resolve host: h' },
      false,
      'failed: Tavik could not reach the download server (Could not resolve host: h)',
    ],
    [{ state: 'queued' }, true, 'queued'],
  ])('download phase %j, ready %s', async (phase, ready, wanted) => {
    const { planDownloadStatus } = await import('../src/wizard/downloadStatus');
    const item = phase ? ({ id: 'm', kind: 'asr', phase } as Parameters<typeof planDownloadStatus>[0]) : undefined;
    expect(planDownloadStatus(item, ready)).toBe(wanted);
  });

  it('shows the download queue as it moves, and the fallback plan with "Try again" when applying fails', async () => {
    const page = await freshPage();
    let applyFails = true;
    serveProfile(page.fake, freshProfile(), {
      onboarding_apply: () => {
        if (applyFails) throw { message: 'queue file unwritable' };
        return {
          ai: { kind: 'none', reason: 'the built-in model needs a graphics card with 6 GB of memory or more', installed: false },
          transcription: { engine: 'nemotron', installed: true, ready: true },
          profile_dir: '/p',
        };
      },
    });
    const { SetupPlan } = await import('../src/wizard/SetupPlan');
    const complete = vi.fn();
    render(<SetupPlan onComplete={complete} />);
    await screen.findByText('queue file unwritable');
    // The plan and the failed apply answer separately; a busy machine may show one before the other.
    await screen.findByText("Tavik's built-in model · fast on this computer");
    const statuses = () => [...document.querySelectorAll('.plan-row__status')].map((el) => el.textContent);
    await waitFor(() => expect(statuses()).toEqual(['queued', 'queued', '']));
    await act(async () => {
      page.fake.emit('download-queue:changed', [
        { id: 'gemma-4-e4b-it-q4', kind: 'llm', phase: { state: 'downloading', pct: 0.25 } },
        { id: 'nemotron-speech-streaming-en-0.6b-560ms-int8', kind: 'asr', phase: { state: 'failed', error: 'sha256 mismatch' } },
      ]);
    });
    expect(statuses()).toEqual([
      'downloading 25%',
      'failed: The downloaded file did not match the checksum Tavik has for it',
      '',
    ]);
    applyFails = false;
    fireEvent.click(screen.getByText('Try again'));
    await screen.findByText(
      'Off — the built-in model needs a graphics card with 6 GB of memory or more. Cloud providers are available under Settings → Providers, with Nerd Mode on.',
    );
    expect(screen.queryByText('Try again')).toBeNull();
    await flush();
    fireEvent.click(screen.getByText('Start using Tavik'));
    expect(complete).toHaveBeenCalledTimes(1);
  });

  it('names the Whisper model the plan set up and shows its failed download with the host’s words', async () => {
    const page = await freshPage();
    const profile = freshProfile();
    profile.asrModels = [
      { id: 'ggml-base.en.bin', engine: 'whisper', display: 'Base (English)', installed: false, active: false },
    ];
    serveProfile(page.fake, profile, {
      onboarding_apply: () => ({
        ai: { kind: 'none', reason: 'needs a graphics card with 6 GB of memory or more', installed: false },
        transcription: { engine: 'whisper', installed: false, model: 'ggml-base.en.bin' },
        profile_dir: '/p',
      }),
    });
    const { SetupPlan } = await import('../src/wizard/SetupPlan');
    render(<SetupPlan onComplete={vi.fn()} />);
    await screen.findByText('Whisper Base (English), on this computer');
    const statuses = () => [...document.querySelectorAll('.plan-row__status')].map((el) => el.textContent);
    await waitFor(() => expect(statuses()).toEqual(['', 'queued', '']));
    await act(async () => {
      page.fake.emit('download-queue:changed', [
        {
          id: 'ggml-base.en.bin',
          kind: 'asr',
          phase: { state: 'failed', error: 'config: download model: GET https://h/ggml-base.en.bin: Could not resolve host: h' },
        },
      ]);
    });
    expect(statuses()[1]).toBe('failed: Tavik could not reach the download server (Could not resolve host: h)');
  });
});
