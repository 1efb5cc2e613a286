import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import type { VoiceModelStatus } from '../participants/participantRules';

/**
 * The state of the streaming speaker model that live speaker names run on, read once per
 * mount; null until it is known or when it cannot be read.
 */
export function useLiveNamesModel(): VoiceModelStatus | null {
  const [status, setStatus] = useState<VoiceModelStatus | null>(null);
  useEffect(() => {
    let alive = true;
    BackendApi.liveNamesModelStatus().then(
      (answer: VoiceModelStatus | null) => alive && setStatus(answer ?? null),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return status;
}

/**
 * What a missing streaming speaker model means for live speaker names, where they are chosen;
 * null while the model is in place or its state is not known. No public copy of the model can
 * be downloaded, so the setting alone shows no names.
 */
export function liveNamesModelNote(status: VoiceModelStatus | null): string | null {
  if (status?.state !== 'missing') return null;
  return `Live speaker names need the streaming speaker model, which is not on this computer and cannot be downloaded (Tavik looks for it in ${status.path}). Until it is there, no names show during a recording; voices are still grouped and named after each meeting.`;
}
