import type { DiarizeTrack } from '../bridge/apiTypes';
import { BackendApi } from '../bridge/backendApi';
import { errorMessage } from '../bridge/errorText';
import { setDiarizeRunner } from '../session/sessionJobs';

export interface DiarizeAnswer {
  speakers: number;
  segments_seen: number;
  count?: number | null;
  clustered: number;
  segments_labeled: number;
}

// One diarization per session, page-wide: a second request joins the running one.
const inFlight = new Map<string, Promise<DiarizeAnswer>>();

export function isDiarizing(sessionId: string): boolean {
  return inFlight.has(sessionId);
}

/** Groups the voices of a session, announcing the run on the window for every panel and the root. */
export function runDiarize(
  sessionId: string,
  title: string | null,
  expected: number | null,
  track: DiarizeTrack | null,
): Promise<DiarizeAnswer> {
  const running = inFlight.get(sessionId);
  if (running) return running;
  const started = performance.now();
  const elapsed = () => (performance.now() - started) / 1000;
  window.dispatchEvent(new CustomEvent('tavik:diarize-start', { detail: { sessionId, title } }));
  const run = (async () => {
    try {
      const result = (await BackendApi.diarizeSession(sessionId, expected, track)) as DiarizeAnswer;
      inFlight.delete(sessionId);
      window.dispatchEvent(
        new CustomEvent('tavik:diarize-done', { detail: { sessionId, ok: true, result, elapsed_s: elapsed() } }),
      );
      return result;
    } catch (error) {
      inFlight.delete(sessionId);
      window.dispatchEvent(
        new CustomEvent('tavik:diarize-done', {
          detail: { sessionId, ok: false, error: errorMessage(error), elapsed_s: elapsed() },
        }),
      );
      throw error;
    }
  })();
  inFlight.set(sessionId, run);
  return run;
}

// A re-transcription groups the voices afterwards through the same runner.
setDiarizeRunner((sessionId) => runDiarize(sessionId, null, null, null));
