import { useSyncExternalStore } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorMessage, errorText } from '../bridge/errorText';
import { finalizeFailed } from '../finalize/finalizeTracker';
import { polishToast, transcribedToast, type PolishResult } from './sessionResults';
import { showToast } from '../toasts/toastStore';

// The page-wide runner of a session's background work (summary, transcript, the finalize
// cascade). One job per session at a time: the running-job set holds every session whose job
// is on its way, and every view that shows a session reads it to grey out what would start a
// second one.

export type JobMode = 'regen-summary' | 'regen-transcript' | 'polish-transcript' | 'cascade';

const running = new Set<string>();
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function isJobRunning(sessionId: string): boolean {
  return running.has(sessionId);
}

/** Whether `sessionId` has a job of this runner on its way; follows the set. */
export function useSessionJobRunning(sessionId: string): boolean {
  return useSyncExternalStore(
    subscribe,
    () => running.has(sessionId),
    () => running.has(sessionId),
  );
}

/** The diarization a re-transcription starts afterwards; the speakers panel registers it. */
let diarizeAfterTranscript: ((sessionId: string) => Promise<unknown>) | null = null;

export function setDiarizeRunner(runner: ((sessionId: string) => Promise<unknown>) | null): void {
  diarizeAfterTranscript = runner;
}

/** A summary failure that mentions the transcript (in any letter case): the whole pipeline, transcription first, may mend it. */
export function mentionsTranscript(error: unknown): boolean {
  return errorMessage(error).toLowerCase().includes('transcript');
}


async function regenSummary(sessionId: string, promptId: string | null): Promise<void> {
  const id = `regen-summary:${sessionId}`;
  showToast({ id, severity: 'working', title: 'Generating summary…' });
  try {
    try {
      await BackendApi.summaryRegenerate(sessionId, promptId);
    } catch (error) {
      // A failure over the transcript (none yet, empty, unusable) is met by the whole pipeline,
      // which transcribes first; any other failure is final.
      if (!mentionsTranscript(error)) throw error;
      await BackendApi.recordingFinalizeAndSummarize(sessionId, true);
    }
    showToast({ id, severity: 'done', title: 'Summary ready', autoDismissMs: 4000 });
  } catch (error) {
    showToast({ id, severity: 'error', title: 'Summary generation failed', body: errorMessage(error), autoDismissMs: 8000 });
    throw error;
  }
}

async function regenTranscript(sessionId: string): Promise<void> {
  const id = `regen-transcript:${sessionId}`;
  showToast({ id, severity: 'working', title: 'Re-transcribing…' });
  try {
    await BackendApi.transcribe(sessionId);
    await BackendApi.dedup(sessionId);
  } catch (error) {
    showToast({ id, severity: 'error', title: 'Re-transcription failed', body: errorMessage(error), autoDismissMs: 8000 });
    throw error;
  }
  await BackendApi.markSessionComplete(sessionId).catch(() => {});
  const [title, speakerModels] = await Promise.all([meetingTitle(sessionId), speakerModelsInPlace()]);
  showToast(transcribedToast(id, title, speakerModels));
  // Without the speaker models a grouping could only fail: the toast above already says why.
  if (speakerModels && diarizeAfterTranscript) diarizeAfterTranscript(sessionId).catch(() => {});
}

async function meetingTitle(sessionId: string): Promise<string> {
  try {
    const meta = (await BackendApi.sessionMetaGet(sessionId)) as { title?: string | null } | null;
    return meta?.title?.trim() ?? '';
  } catch {
    return '';
  }
}

// Whether the speaker models are in place; an unknown answer lets the grouping try and say.
async function speakerModelsInPlace(): Promise<boolean> {
  try {
    const status = (await BackendApi.voiceModelStatus()) as { state?: unknown } | null;
    return status?.state !== 'missing' && status?.state !== 'unreadable';
  } catch {
    return true;
  }
}

async function polishTranscript(sessionId: string): Promise<void> {
  const id = `polish:${sessionId}`;
  showToast({ id, severity: 'working', title: 'Polishing transcript…' });
  let result: PolishResult | null;
  try {
    result = await BackendApi.polish(sessionId);
  } catch (error) {
    showToast({ id, severity: 'error', title: 'Polish failed', body: errorMessage(error), autoDismissMs: 8000 });
    throw error;
  }
  showToast(polishToast(id, result));
}

/**
 * Runs one background job for a session and returns when it has ended. It never throws:
 * failures are reported by toast and logged. A session that already runs a job is left alone.
 */
export async function runSessionJob(
  sessionId: string,
  mode: JobMode = 'cascade',
  skipStop = false,
  promptId: string | null = null,
): Promise<void> {
  if (running.has(sessionId)) return;
  running.add(sessionId);
  changed();
  try {
    switch (mode) {
      case 'regen-summary':
        await regenSummary(sessionId, promptId);
        break;
      case 'regen-transcript':
        await regenTranscript(sessionId);
        break;
      case 'polish-transcript':
        await polishTranscript(sessionId);
        break;
      default:
        if (!skipStop) await BackendApi.stopRecording().catch(() => {});
        try {
          await BackendApi.recordingFinalizeAndSummarize(sessionId);
        } catch (error) {
          // The answer is the one sure word on a failed run: its status file may never come.
          finalizeFailed(sessionId, errorText(error));
          throw error;
        }
    }
  } catch (error) {
    console.error(`session job ${mode} for ${sessionId} failed:`, error);
  } finally {
    running.delete(sessionId);
    changed();
  }
}

/** Resumes a session's finalize that waits at the label gate; never throws. */
export async function resumeFinalize(sessionId: string): Promise<void> {
  if (running.has(sessionId)) return;
  running.add(sessionId);
  changed();
  try {
    await BackendApi.recordingResumeFinalize({ session_id: sessionId });
  } catch (error) {
    console.error(`resume finalize for ${sessionId} failed:`, error);
  } finally {
    running.delete(sessionId);
    changed();
  }
}

export function resetSessionJobsForTest(): void {
  running.clear();
  listeners.clear();
  diarizeAfterTranscript = null;
}
