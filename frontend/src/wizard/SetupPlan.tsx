import { useEffect, useState, type ReactNode } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { ErrorLine } from '../layout/MessageLines';
import { useAsrModels, useBuiltinModel, useDownloadQueue } from '../state/stores';
import { planDownloadStatus } from './downloadStatus';

export interface SetupPlanValue {
  ai: { kind: string; reason?: string | null; installed?: boolean };
  /** `model`: the speech model the plan set up (older back ends leave it out: the streaming recogniser). */
  transcription: { engine: string; installed?: boolean; ready?: boolean; model?: string };
  profile_dir: string;
}

export const BUILTIN_MODEL_ID = 'gemma-4-e4b-it-q4';
export const NEMOTRON_MODEL_ID = 'nemotron-speech-streaming-en-0.6b-560ms-int8';
export const SPEECH_ANALYZER_ID = 'speechanalyzer';

/** One line of the plan: what it is, what was picked, where its download stands. */
function PlanRow({ what, detail, status }: { what: string; detail: ReactNode; status: string | null }) {
  return (
    <div className="plan-row">
      <span className="plan-row__what">{what}</span>
      <span className="plan-row__detail" style={{ overflowWrap: 'anywhere' }}>
        {detail}
      </span>
      <span className="plan-row__status" aria-live="polite">
        {status}
      </span>
    </div>
  );
}

interface AsrRow {
  id: string;
  display?: string;
  installed?: boolean;
}

/**
 * The last step of the first run: what Tavik chose for summaries and transcription, with each
 * download as the queue reports it. Downloads continue in the background; nothing here waits.
 */
export function SetupPlan({ onComplete }: { onComplete: () => void }) {
  const [plan, setPlan] = useState<SetupPlanValue | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const queue = useDownloadQueue();
  const builtin = useBuiltinModel();
  const models = (useAsrModels() ?? []) as AsrRow[];

  async function apply() {
    setError('');
    setBusy(true);
    try {
      setPlan(await BackendApi.onboardingApply());
    } catch (failure) {
      setError(errorText(failure));
      try {
        setPlan(await BackendApi.onboardingPlan());
      } catch {
        // The error line already says what went wrong.
      }
    }
    setBusy(false);
  }

  useEffect(() => {
    void apply();
  }, []);

  const queued = (id: string) => queue.find((item) => item.id === id);

  let aiStatus: string | null = null;
  if (plan?.ai.kind === 'builtin') {
    const entry = queued(BUILTIN_MODEL_ID);
    aiStatus =
      !entry && builtin?.model?.warming === true
        ? 'preparing…'
        : planDownloadStatus(entry, plan.ai.installed === true || builtin?.model?.installed === true);
  }

  let speechStatus = '';
  let speechDetail = '';
  if (plan) {
    const analyzer = plan.transcription.engine === 'speech_analyzer';
    const id = analyzer ? SPEECH_ANALYZER_ID : (plan.transcription.model ?? NEMOTRON_MODEL_ID);
    const listed = models.some((model) => model.id === id && model.installed === true);
    const ready = listed || (analyzer ? plan.transcription.ready === true : plan.transcription.installed === true);
    speechStatus = planDownloadStatus(queued(id), ready);
    speechDetail = analyzer
      ? 'Apple speech recognition'
      : plan.transcription.engine === 'whisper'
        ? `Whisper ${models.find((model) => model.id === id)?.display ?? id}, on this computer`
        : 'Nemotron, on this computer';
  }

  return (
    <>
      <h2 className="h2">Here's how Tavik is set up</h2>
      {!plan && busy ? <p className="meta">Checking what this computer can run…</p> : null}
      {plan ? (
        <div>
          <PlanRow
            what="AI summaries"
            detail={
              plan.ai.kind === 'none'
                ? `Off — ${plan.ai.reason ?? ''}. Cloud providers are available under Settings → Providers, with Nerd Mode on.`
                : "Tavik's built-in model · fast on this computer"
            }
            status={aiStatus}
          />
          <PlanRow what="Transcription" detail={speechDetail} status={speechStatus} />
          <PlanRow what="Recordings" detail={<span className="mono">{plan.profile_dir}</span>} status={null} />
        </div>
      ) : null}
      <p className="meta" style={{ marginTop: 12 }}>
        Downloads continue in the background, even if you close Tavik.
      </p>
      <p className="meta">To use a cloud provider, turn on Nerd Mode in Settings → Display, then open Providers.</p>
      {error ? (
        <>
          <ErrorLine>{error}</ErrorLine>
          <button type="button" className="btn" style={{ marginTop: 8 }} disabled={busy} onClick={() => void apply()}>
            Try again
          </button>
        </>
      ) : null}
      <div style={{ marginTop: 16 }}>
        <button type="button" className="btn btn--primary" onClick={onComplete}>
          {busy ? 'Setting up…' : 'Start using Tavik'}
        </button>
      </div>
    </>
  );
}
