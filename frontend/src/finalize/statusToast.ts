import type { ProviderReadiness } from '../gates/featureGates';
import type { Toast, ToastAction } from '../toasts/toastStore';
import { FINALIZE_STAGES, type Phase } from './finalizeTracker';
import { NO_AUDIO_TEXT } from './noAudio';

export const SESSION_STATUS_TOAST = 'session-status';

export const STAGE_LABELS: Record<string, string> = {
  finalizing: 'Finalizing audio',
  'echo-cancelling': 'Removing speaker bleed',
  transcribing: 'Transcribing',
  deduping: 'Cleaning up transcript',
  diarizing: 'Identifying speakers',
  polishing: 'Polishing transcript',
  'awaiting-labels': 'New speakers',
  summarizing: 'Writing summary',
  chaptering: 'Writing chapters',
  compressing: 'Compressing audio',
  resuming: 'Resuming',
  done: 'Ready',
  error: 'Failed',
};

export function stageLabel(stage: string): string {
  return STAGE_LABELS[stage] ?? stage;
}

/** "<label> · step n of 10"; a stage outside the pipeline's list counts as step 1. */
export function stepLine(stage: string): string {
  const index = (FINALIZE_STAGES as readonly string[]).indexOf(stage);
  return `${stageLabel(stage)} · step ${index >= 0 ? index + 1 : 1} of 10`;
}

export interface StatusActions {
  openRecording: () => void;
  openSession: (sessionId: string) => void;
  resume: (sessionId: string, title: string | null) => void;
  copyPrompt: (sessionId: string) => void;
  wantAi: () => void;
  labelSpeakers: (sessionId: string, title: string | null) => void;
  later: (sessionId: string, title: string | null) => void;
  retry: (sessionId: string) => void;
  /** Runs a failed finalize again from the start, followed by the tracker. */
  rerun: (sessionId: string, title: string | null) => void;
  keepAsIs: () => void;
  /** Absent when this build cannot write summaries: the done toast then offers none. */
  generateSummary?: (sessionId: string) => void;
}

export interface Recovery {
  failed: boolean;
  reason?: string | null;
}

/** The toast a phase stands for; null when the toast is to be dismissed. */
export function statusToast(
  phase: Phase,
  recordViewOnScreen: boolean,
  recovery: Recovery | null,
  ai: ProviderReadiness,
  act: StatusActions,
): Toast | null {
  const id = SESSION_STATUS_TOAST;
  switch (phase.kind) {
    case 'idle':
    case 'hidden':
      return null;
    case 'recording': {
      if (recordViewOnScreen) return null;
      const label = phase.snap.live_mode_label;
      return {
        id,
        severity: 'working',
        title: phase.snap.state === 'paused' ? 'Paused' : 'Recording',
        body: !label || label === 'off' ? 'Transcript will be ready after recording.' : undefined,
        actions: [{ label: 'Open', onClick: act.openRecording }],
      };
    }
    case 'finalizing':
      return {
        id,
        severity: 'working',
        title: `Finishing ${phase.title || 'recording'}`,
        body: stepLine(phase.stage),
        progress: phase.progress,
      };
    case 'needs-labels': {
      // The finalize stops here until the user answers: the summary, the chapters and the
      // meeting audio come after the labels (or "Later"), so the meeting is not ready yet.
      const n = phase.clusters.length;
      return {
        id,
        severity: 'warning',
        title: `${phase.title || 'Recording'} waits for your labels`,
        body: `${n} new ${n === 1 ? 'voice' : 'voices'} to label · Tavik finishes the meeting once you label ${n === 1 ? 'it' : 'them'} or choose Later`,
        actions: [
          { label: 'Label speakers', primary: true, onClick: () => act.labelSpeakers(phase.sessionId, phase.title) },
          { label: 'Later', onClick: () => act.later(phase.sessionId, phase.title) },
        ],
        onDismiss: () => act.later(phase.sessionId, phase.title),
      };
    }
    case 'failed':
      return {
        id,
        severity: 'error',
        title: `Couldn't finish ${phase.title || 'recording'}`,
        body: `${phase.reason} Your audio is saved.`,
        actions: [
          { label: 'Retry', primary: true, onClick: () => act.rerun(phase.sessionId, phase.title) },
          { label: 'Keep as-is', onClick: act.keepAsIs },
        ],
      };
    case 'interrupted':
      if (recovery?.failed) {
        return {
          id,
          severity: 'error',
          title: `Couldn't finish ${phase.title || 'recording'}`,
          body: `${recovery.reason || "We couldn't finish processing this recording."} Your audio is saved.`,
          actions: [
            { label: 'Retry', primary: true, onClick: () => act.retry(phase.sessionId) },
            { label: 'Keep as-is', onClick: act.keepAsIs },
          ],
        };
      }
      return {
        id,
        severity: 'error',
        title: `${phase.title || 'Recording'} didn't finish`,
        body: `Stopped at: ${stageLabel(phase.lastStage)}`,
        actions: [
          { label: 'Resume', primary: true, onClick: () => act.resume(phase.sessionId, phase.title) },
          { label: 'Keep as-is', onClick: act.keepAsIs },
        ],
      };
    case 'done': {
      const hadAi = phase.summary.hadAi;
      const actions: ToastAction[] = [{ label: 'Open', onClick: () => act.openSession(phase.sessionId) }];
      if (phase.noAudio) {
        return {
          id,
          severity: 'done',
          autoDismissMs: 8000,
          title: `${phase.title || 'Recording'} saved ✓`,
          body: NO_AUDIO_TEXT,
          actions,
        };
      }
      if (phase.audioOnly) {
        return {
          id,
          severity: 'done',
          autoDismissMs: 8000,
          title: `${phase.title || 'Recording'} saved ✓`,
          body: 'Audio only · install a speech model in Settings → Providers, then Regen. Transcript',
          actions,
        };
      }
      let body: string;
      const copy = { label: 'Copy prompt', onClick: () => act.copyPrompt(phase.sessionId) };
      if (hadAi) body = 'Transcript · summary';
      else if (ai.configured) {
        body = 'Transcribed · summary not written';
        const generate = act.generateSummary;
        if (generate) actions.push({ label: 'Generate summary', onClick: () => generate(phase.sessionId) });
      } else if (ai.state === 'VaultLocked') body = 'Transcribed · unlock the vault to summarize';
      else if (ai.state === 'Unreachable') body = `Transcribed · ${ai.provider || 'the AI provider'} is unreachable`;
      else if (ai.state === 'Unsupported') {
        body = `Transcribed · ${ai.hint || 'the built-in model needs more memory on this computer'}`;
        actions.push(copy);
      } else if (ai.state === 'loading') body = 'Transcribed';
      else {
        body = 'Transcribed · no AI summary';
        actions.push(copy, { label: 'Want AI? →', onClick: act.wantAi });
      }
      return {
        id,
        severity: 'done',
        autoDismissMs: 8000,
        title: `${phase.title || 'Recording'}${hadAi ? ' ready ✓' : ' transcribed ✓'}`,
        body,
        actions,
      };
    }
  }
}
