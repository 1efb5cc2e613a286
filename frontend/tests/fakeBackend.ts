import type { Args } from '../src/bridge/transport';
import type { FakeTransport } from './fakeTransport';

/** The state of a profile as the commands of a fake back end see it. */
export interface FakeProfile {
  eula: boolean;
  consent: boolean;
  hasBootstrap: boolean;
  vaultExists: boolean;
  unlocked: boolean;
  vaultKind: 'machine' | 'passphrase';
  passphrase: string;
  contentKey: 'ok' | 'missing' | 'unopenable';
  wordsPending: boolean;
  words: string[];
  snapshot: Record<string, unknown> | null;
  settings: Record<string, unknown>;
  machine: Record<string, unknown>;
  mics: { id: number; kind: string; description: string }[];
  calendars: unknown[];
  asrModels: unknown[];
  envProfileDir: string | null;
}

export const WORDS = ['amber', 'birch', 'cobalt', 'delta', 'ember'];

export function freshProfile(): FakeProfile {
  return {
    eula: false,
    consent: false,
    hasBootstrap: false,
    vaultExists: false,
    unlocked: false,
    vaultKind: 'machine',
    passphrase: '',
    contentKey: 'ok',
    wordsPending: false,
    words: WORDS,
    snapshot: null,
    settings: {},
    machine: {},
    mics: [{ id: 7, kind: 'mic', description: 'Desk microphone' }],
    calendars: [],
    asrModels: [{ id: 'whisper-base', active: true, installed: true }],
    envProfileDir: null,
  };
}

/** A profile that went through the first run: machine vault, open, everything accepted. */
export function readyProfile(): FakeProfile {
  return { ...freshProfile(), eula: true, consent: true, hasBootstrap: true, vaultExists: true, unlocked: true };
}

const PLAN = {
  ai: { kind: 'builtin', reason: null, installed: false },
  transcription: { engine: 'nemotron', installed: false, ready: false },
  profile_dir: '/home/u/Tavik',
};

/**
 * Answers the page's commands from `profile`, the way the application does, so that a test
 * drives the screens through whole flows. `overrides` answer (or throw for) single commands.
 */
export function serveProfile(
  fake: FakeTransport,
  profile: FakeProfile,
  overrides: Record<string, (args: Args) => unknown> = {},
): void {
  fake.autoAnswer = (cmd, args) => {
    const override = overrides[cmd];
    if (override) return override(args);
    switch (cmd) {
      case 'eula_status':
        return profile.eula;
      case 'consent_status':
        return profile.consent;
      case 'accept_eula':
        profile.eula = true;
        return null;
      case 'accept_consent':
        profile.consent = true;
        return null;
      case 'bootstrap_status':
        return {
          has_bootstrap: profile.hasBootstrap,
          profile_dir: '/home/u/Tavik',
          platform_default: '/home/u/Tavik',
          env_override: profile.envProfileDir,
        };
      case 'env_profile_dir':
        return profile.envProfileDir;
      case 'bootstrap_set':
        profile.hasBootstrap = true;
        return null;
      case 'vault_status':
        return { vault_exists: profile.vaultExists, unlocked: profile.unlocked };
      case 'vault_kind':
        return profile.vaultKind;
      case 'vault_trust':
        return { kind: profile.vaultKind, trusted_on: 'desk', this_machine: 'desk' };
      case 'init_vault_machine_mode':
        if (profile.vaultExists) throw { kind: 'Config', message: 'vault already exists', friendly: 'vault already exists' };
        profile.vaultExists = true;
        profile.unlocked = true;
        profile.wordsPending = true;
        return null;
      case 'unlock_vault':
        if (args.passphrase !== profile.passphrase) throw { kind: 'Config', message: 'authentication failed' };
        profile.unlocked = true;
        return null;
      case 'encryption_status':
        return { content_key: profile.contentKey, words_pending: profile.wordsPending, migration: { done: 0, total: 0 } };
      case 'recovery_words_show':
        if (profile.vaultKind === 'passphrase' && args.passphrase !== profile.passphrase) throw 'wrong passphrase';
        return profile.words;
      case 'recovery_words_acknowledge':
        profile.wordsPending = false;
        return null;
      case 'recording_snapshot':
        return profile.snapshot;
      case 'read_settings':
        return profile.settings;
      case 'update_settings':
        Object.assign(profile.settings, args.patch as object);
        return null;
      case 'machine_settings':
        return { settings: profile.machine, machine: 'desk' };
      case 'update_machine_settings':
        Object.assign(profile.machine, args.patch as object);
        return null;
      case 'list_audio_sources':
        return profile.mics;
      case 'list_calendar_subscriptions':
        return profile.calendars;
      case 'list_asr_models':
        return profile.asrModels;
      case 'download_queue_status':
        return [];
      case 'builtin_model_status':
        return { model: { installed: false, warming: false }, provider: { state: 'Missing' } };
      case 'onboarding_plan':
      case 'onboarding_apply':
        return PLAN;
      case 'build_info':
        return { version: '1.3.7', sha: 'abc1234', tagged: false };
      case 'ai_jobs_list':
      case 'list_tags':
        return [];
      default:
        return null;
    }
  };
}
