import type { Toast } from '../toasts/toastStore';

// What the session's one-shot actions (polish, repair, export, send) tell the user when they
// end: the headline says what happened, so a run that failed in part never reads as done.

export function plural(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

export interface PolishResult {
  batches?: number;
  failed_batches?: number;
  segments_polished?: number;
}

/** The polish's closing toast; a run whose batches failed is not shown as a success. */
export function polishToast(id: string, result: PolishResult | null): Toast {
  if (!result || !result.batches) {
    return {
      id,
      severity: 'info',
      title: 'Nothing to polish',
      body: 'No AI provider is configured, or the transcript is empty.',
      autoDismissMs: 6000,
    };
  }
  const failed = result.failed_batches ?? 0;
  let body = `${plural(result.segments_polished ?? 0, 'segment', 'segments')} cleaned`;
  if (failed !== 0) body += ` · ${plural(failed, 'batch', 'batches')} failed`;
  if (failed >= result.batches) return { id, severity: 'error', title: 'Polish failed', body, autoDismissMs: 8000 };
  if (failed !== 0) return { id, severity: 'warning', title: 'Transcript partly polished', body, autoDismissMs: 8000 };
  return { id, severity: 'done', title: 'Transcript polished', body, autoDismissMs: 5000 };
}

/** The repair's answer: how many files were rebuilt. */
export function repairToast(id: string, rebuilt: number): Toast {
  if (rebuilt === 0) {
    return {
      id,
      severity: 'info',
      title: 'Nothing repaired',
      body: 'No missing file could be rebuilt from what this meeting holds.',
      autoDismissMs: 6000,
    };
  }
  return { id, severity: 'done', title: `Repaired ${plural(rebuilt, 'file', 'files')}`, autoDismissMs: 5000 };
}

/** A file written where the user chose; nothing when the save dialog was cancelled. */
export function savedToast(id: string, path: unknown): Toast | null {
  if (typeof path !== 'string' || path === '') return null;
  return { id, severity: 'done', title: 'Saved', body: path, autoDismissMs: 5000 };
}

export function sentToast(id: string, destination: string): Toast {
  return { id, severity: 'done', title: `Sent to ${destination}`, autoDismissMs: 5000 };
}

export function failedToast(id: string, title: string, reason: string): Toast {
  return { id, severity: 'error', title, body: reason, autoDismissMs: 8000 };
}

/** Why voices cannot be grouped on this computer, and what to do about it. */
export const SPEAKER_MODELS_MISSING_TEXT =
  'The speaker models Tavik groups voices with are not in place. Settings → Providers shows how to fetch them.';

/**
 * The answer to a transcription the user asked for, as the finalize gives it: the transcript
 * written comes first; voices that cannot be grouped after it, for want of the speaker models,
 * are a note beside it, not the result.
 */
export function transcribedToast(id: string, title: string, speakerModels: boolean): Toast {
  return {
    id,
    severity: 'done',
    title: `${title.trim() || 'Recording'} transcribed ✓`,
    body: speakerModels ? 'Transcript' : `Transcript · voices not grouped. ${SPEAKER_MODELS_MISSING_TEXT}`,
    autoDismissMs: 8000,
  };
}
