import { useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';

export interface AudioSource {
  id: number;
  kind: string;
  description: string;
}

/** The microphones the back end lists and an operation that fetches them again; failures keep the list. */
export function useMicrophoneList(): [AudioSource[], () => void] {
  const [mics, setMics] = useState<AudioSource[]>([]);
  const mounted = useRef(true);
  const refetch = useCallback(() => {
    BackendApi.listAudioSources().then(
      (sources: AudioSource[] | null) => {
        if (mounted.current) setMics((sources ?? []).filter((source) => source.kind === 'mic'));
      },
      () => {},
    );
  }, []);
  useEffect(() => {
    mounted.current = true;
    refetch();
    return () => {
      mounted.current = false;
    };
  }, [refetch]);
  return [mics, refetch];
}
