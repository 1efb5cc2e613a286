import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { NO_AUDIO_DONE, type FinalizeStatus } from './finalizeTracker';

/** What a meeting that holds no audio at all says of itself, wherever it is shown. */
export const NO_AUDIO_TEXT = 'No audio was recorded';
/** Why there is nothing to play, transcribe or summarize, and what is kept. */
export const NO_AUDIO_BODY =
  'This recording ended before any of its sound reached the disk, so there is nothing to play, transcribe or summarize. Its notes are kept.';

/**
 * Whether a finished meeting without a transcript was finished with no audio at all (stopped or
 * killed before its first audio reached the disk): its finalize status says so. Asked only while
 * `ask` holds; false until the answer comes, and when the status cannot be read.
 */
export function useNoAudioRecorded(sessionId: string, ask: boolean): boolean {
  const [noAudio, setNoAudio] = useState(false);
  useEffect(() => {
    setNoAudio(false);
    if (!ask) return;
    let alive = true;
    BackendApi.readFinalizeStatus(sessionId).then(
      (status: FinalizeStatus | null) => alive && setNoAudio(status?.stage === 'done' && status.message === NO_AUDIO_DONE),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [sessionId, ask]);
  return noAudio;
}
