import { useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi, readEnvProfileDir } from '../bridge/backendApi';
import { errorMentions, errorText } from '../bridge/errorText';
import { ErrorLine } from '../layout/MessageLines';
import { patchMachineSettings, patchSettings, useMachineSettings, useSettings } from '../state/stores';
import { MicrophoneStep } from './MicrophoneStep';
import { SetupPlan } from './SetupPlan';
import { liveNamesModelNote, useLiveNamesModel } from '../settings/liveNamesModel';

export type WizardMode = 'first-run' | 'reconfigure';
type Step = 'loading' | 'welcome' | 'intro' | 'microphone' | 'names' | 'plan';

const STEPS: Step[] = ['welcome', 'intro', 'microphone', 'names', 'plan'];
const STEP_LABELS: Record<Step, string> = {
  loading: 'Loading',
  welcome: 'Welcome',
  intro: 'About you',
  microphone: 'Microphone',
  names: 'Speaker names',
  plan: 'Setup',
};

export interface SetupWizardProps {
  mode: WizardMode;
  onComplete: () => void;
  onCancel?: () => void;
}

/** "Step 2 / 5 — About you"; reconfigure mode has a single step. */
export function progressText(mode: WizardMode, step: Step): string {
  const position = mode === 'reconfigure' ? 1 : Math.max(1, STEPS.indexOf(step) + 1);
  const total = mode === 'reconfigure' ? 1 : STEPS.length;
  return `Step ${position} / ${total} — ${STEP_LABELS[step]}`;
}

interface IntroProps {
  defaultDir: string;
  envOverride: string | null;
  onSubmit: (name: string, folder: string, autoUpdate: boolean) => void;
}

function IntroStep({ defaultDir, envOverride, onSubmit }: IntroProps) {
  const storedName = useSettings()?.user_display_name;
  const [name, setName] = useState(typeof storedName === 'string' ? storedName : '');
  const [custom, setCustom] = useState(false);
  const [picked, setPicked] = useState('');
  const [autoUpdate, setAutoUpdate] = useState(true);
  const [pickError, setPickError] = useState('');
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => nameRef.current?.focus(), []);

  const folder = envOverride ?? (custom ? picked : defaultDir);

  async function browse() {
    setPickError('');
    try {
      const path = await BackendApi.pickDirectory('profile-new');
      if (typeof path === 'string' && path !== '') {
        setPicked(path);
        setCustom(true);
      }
    } catch (failure) {
      setPickError(errorText(failure));
    }
  }

  return (
    <form
      onSubmit={(event) => {
        event.preventDefault();
        if (folder.trim() !== '') onSubmit(name, folder, autoUpdate);
      }}
    >
      <label className="field-label field-label--strong" htmlFor="wizard-name">
        What is your name?
      </label>
      <input
        id="wizard-name"
        ref={nameRef}
        type="text"
        placeholder="e.g. Tavik"
        value={name}
        style={{ display: 'block', width: '100%', maxWidth: 360, margin: '6px 0' }}
        onChange={(e) => setName(e.target.value)}
      />
      <p className="meta">
        Used to address you as “you” in meeting summaries instead of by name. Editable later in Settings → Profile.
      </p>
      <fieldset style={{ border: 0, padding: 0, margin: '16px 0 0' }}>
        <legend className="field-label field-label--strong">Where should Tavik save your data?</legend>
        {envOverride !== null ? (
          <p className="meta">
            <code className="mono">{envOverride}</code> (set via TAVIK_PROFILE_DIR)
          </p>
        ) : (
          <>
            <label className="meta" style={{ display: 'flex', gap: 8, alignItems: 'baseline' }}>
              <input type="radio" name="wizard-folder" checked={!custom} onChange={() => setCustom(false)} />
              <span>
                Use default: <code className="mono" style={{ overflowWrap: 'anywhere' }}>{defaultDir}</code>
              </span>
            </label>
            <label className="meta" style={{ display: 'flex', gap: 8, alignItems: 'baseline' }}>
              <input type="radio" name="wizard-folder" checked={custom} onChange={() => setCustom(true)} />
              <span>Custom location (e.g. Dropbox / iCloud Drive / OneDrive for cross-device sync)</span>
            </label>
            {custom ? (
              <p className="meta" style={{ display: 'flex', gap: 8, alignItems: 'center', paddingLeft: 24 }}>
                {picked ? <code className="mono" style={{ overflowWrap: 'anywhere' }}>{picked}</code> : null}
                <button type="button" className="btn" onClick={() => void browse()}>
                  {picked ? 'Change…' : 'Browse…'}
                </button>
              </p>
            ) : null}
            <ErrorLine>{pickError}</ErrorLine>
          </>
        )}
      </fieldset>
      <label className="meta" style={{ display: 'flex', gap: 8, alignItems: 'center', margin: '16px 0' }}>
        <input type="checkbox" checked={autoUpdate} onChange={(e) => setAutoUpdate(e.target.checked)} />
        Check for new versions automatically (notify-only — never auto-installs)
      </label>
      <button type="submit" className="btn btn--primary" disabled={folder.trim() === ''}>
        Continue
      </button>
    </form>
  );
}

/**
 * The names step's note. Without the streaming speaker model the names cannot show on this
 * computer, so the note does not recommend turning them on; the box under it says why.
 */
export function namesNote(modelMissing: boolean): string {
  const lead = 'Names appear above the live captions. They take more memory and get better as you use Tavik more.';
  const advice = modelMissing ? '' : ' Most people should turn this on; turn it off if your system feels slow.';
  return `${lead}${advice} You can change it any time in Settings → Recordings.`;
}

function NamesStep({ onSubmit }: { onSubmit: (on: boolean) => void }) {
  const stored = useMachineSettings()?.live_speaker_names;
  const [chosen, setChosen] = useState<boolean | null>(null);
  const missing = liveNamesModelNote(useLiveNamesModel());
  // Until the user picks, the stored setting shows (on when there is none); without the
  // streaming speaker model the names cannot show, so they start off and are not recommended.
  const on = chosen ?? (missing ? false : stored !== false);
  const setOn = (value: boolean) => setChosen(value);
  return (
    <>
      <p className="lede">Would you like live speaker names?</p>
      <p className="meta">{namesNote(missing !== null)}</p>
      {missing ? <p className="banner banner--warning banner--inline live-names-missing">{missing}</p> : null}
      <fieldset aria-label="Live speaker names" style={{ border: 0, padding: 0, margin: '12px 0 16px' }}>
        <label className="meta" style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <input type="radio" name="wizard-names" checked={on} onChange={() => setOn(true)} />
          {missing ? 'Turn on live speaker names' : 'Turn on live speaker names (recommended)'}
        </label>
        <label className="meta" style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <input type="radio" name="wizard-names" checked={!on} onChange={() => setOn(false)} />
          Turn off live speaker names
        </label>
      </fieldset>
      <button type="button" className="btn btn--primary" onClick={() => onSubmit(on)}>
        Continue
      </button>
    </>
  );
}

interface BootstrapStatus {
  platform_default?: string;
  [field: string]: unknown;
}

/**
 * Sets a new installation up (first run: name, profile folder, a machine-mode vault,
 * microphone, live speaker names, and what Tavik chose), or re-runs its microphone step.
 */
export function SetupWizard({ mode, onComplete, onCancel }: SetupWizardProps) {
  const [step, setStep] = useState<Step>('loading');
  const [back, setBack] = useState<Step[]>([]);
  const [bootstrap, setBootstrap] = useState<BootstrapStatus | null>(null);
  const [envOverride, setEnvOverride] = useState<string | null>(null);
  const [micDraft, setMicDraft] = useState<number | null>(null);
  const [error, setError] = useState('');
  const vaultCreated = useRef(false);

  useEffect(() => {
    let live = true;
    Promise.all([BackendApi.bootstrapStatus(), readEnvProfileDir()]).then(
      ([status, env]) => {
        if (!live) return;
        setBootstrap(status ?? {});
        setEnvOverride(typeof env === 'string' && env !== '' ? env : null);
        if (mode === 'reconfigure') {
          setStep('microphone');
        } else {
          // Starts the hardware check early; the plan step asks again and shows the answer.
          BackendApi.onboardingPlan().catch(() => {});
          setStep('welcome');
        }
      },
      (failure) => {
        // The wizard stays on its loading line; the text is kept for whoever looks.
        if (live) setError(errorText(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [mode]);

  const go = (next: Step) => {
    setBack((stack) => [...stack, step]);
    setError('');
    setStep(next);
  };
  const goBack = () => {
    setBack((stack) => {
      const previous = stack[stack.length - 1];
      if (previous) setStep(previous);
      return stack.slice(0, -1);
    });
    setError('');
  };
  const onMicDraft = useCallback((id: number | null) => setMicDraft(id), []);

  async function submitIntro(name: string, folder: string, autoUpdate: boolean) {
    setError('');
    try {
      await BackendApi.bootstrapSet(folder.trim());
      await patchSettings({ user_display_name: name.trim() === '' ? null : name.trim(), auto_update_check: autoUpdate });
      const status = await BackendApi.vaultStatus();
      if (status?.vault_exists !== true) {
        await BackendApi.initVaultMachineMode();
        vaultCreated.current = true;
        go('microphone');
        return;
      }
    } catch (failure) {
      if (!errorMentions(failure, 'vault already exists')) {
        setError(errorText(failure));
        return;
      }
    }
    // A folder that already holds a profile ends the wizard here, unless this wizard made the
    // vault and the user came back to this step.
    if (vaultCreated.current) go('microphone');
    else onComplete();
  }

  async function submitMicrophone(id: number | null) {
    setError('');
    try {
      if (id !== null) await patchMachineSettings({ default_mic_source_id: id });
      if (mode === 'first-run') go('names');
      else onComplete();
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  async function submitNames(on: boolean) {
    setError('');
    try {
      await patchMachineSettings({ live_speaker_names: on });
      go('plan');
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  if (step === 'loading' || (mode === 'first-run' && bootstrap === null)) {
    return <p className="meta" style={{ padding: 32 }}>Loading…</p>;
  }

  let body;
  switch (step) {
    case 'welcome':
      body = (
        <>
          <h2 className="h2">Welcome to Tavik</h2>
          <p className="lede">
            Tavik records, transcribes, and summarizes your meetings — entirely on your own machine. No bot joins the
            call, and your recordings never leave your computer unless you choose a cloud AI provider.
          </p>
          <p className="meta">
            Setup takes about a minute: tell Tavik your name, pick where to store your data, and choose your microphone.
            Tavik picks the rest and shows you what it chose.
          </p>
          <button type="button" className="btn btn--primary" style={{ marginTop: 12 }} onClick={() => go('intro')}>
            Get started
          </button>
        </>
      );
      break;
    case 'intro':
      body = (
        <IntroStep
          defaultDir={String(bootstrap?.platform_default ?? '')}
          envOverride={envOverride}
          onSubmit={(name, folder, autoUpdate) => void submitIntro(name, folder, autoUpdate)}
        />
      );
      break;
    case 'microphone':
      body = (
        <MicrophoneStep
          draft={micDraft}
          onDraft={onMicDraft}
          submitLabel={mode === 'first-run' ? 'Continue' : 'Use this microphone'}
          onSubmit={(id) => void submitMicrophone(id)}
        />
      );
      break;
    case 'names':
      body = <NamesStep onSubmit={(on) => void submitNames(on)} />;
      break;
    default:
      body = <SetupPlan onComplete={onComplete} />;
  }

  return (
    <div className="hero wizard-step">
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, flexWrap: 'wrap', fontSize: 'var(--t-ui)' }}>
        <span className="wizard-step__logo" aria-hidden="true" />
        <h1 className="wizard-step__count" aria-label="Setup progress" style={{ fontSize: 'var(--t-ui)', margin: 0, fontWeight: 500 }}>
          {progressText(mode, step)}
        </h1>
        <span style={{ flex: 1 }} />
        {back.length > 0 ? (
          <button type="button" className="btn-link" title="Go back to the previous step." onClick={goBack}>
            ← Back
          </button>
        ) : null}
        {mode === 'reconfigure' && onCancel ? (
          <button type="button" className="btn-link" title="Close the wizard and return to Settings." onClick={onCancel}>
            ← Settings
          </button>
        ) : null}
      </div>
      <section className="surface">{body}</section>
      <ErrorLine>{error}</ErrorLine>
    </div>
  );
}
