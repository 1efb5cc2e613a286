import { useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';

export interface Playback {
  url: string | null;
  error: string | null;
  /** Bumped for every new address, so that the player is built anew. */
  generation: number;
  /** Fetches the address again; `report` shows a failure in the player row. */
  fetch: (report: boolean) => void;
  /**
   * Fetches the address when there is no player yet (the audio did not exist when the page
   * opened): a player that plays already is left alone.
   */
  ensure: () => void;
  setError: (text: string | null) => void;
}

function release(url: string | null): Promise<boolean> {
  if (!url || !url.startsWith('file:')) return Promise.resolve(false);
  return BackendApi.sessionPlaybackRelease(url).then(
    (answer: unknown) => answer === true,
    () => false,
  );
}

/** The media address of a session's audio, with the release of temporary copies. */
export function usePlayback(sessionId: string): Playback {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const fetchGeneration = useRef(0);
  const mounted = useRef(true);
  const shown = useRef(sessionId);
  shown.current = sessionId;
  const currentUrl = useRef<string | null>(null);

  const fetch = useCallback((report: boolean) => {
    const mine = ++fetchGeneration.current;
    const id = shown.current;
    const isCurrent = () => mounted.current && shown.current === id && fetchGeneration.current === mine;
    (async () => {
      try {
        const has = await BackendApi.sessionHasPlaybackAudio(id).catch(() => false);
        const next: string | null = has === true ? await BackendApi.sessionPlaybackUrl(id) : null;
        if (!isCurrent()) {
          if (await release(next)) {
            if (mounted.current) fetch(true);
          }
          return;
        }
        const previous = currentUrl.current;
        currentUrl.current = next;
        if (previous !== next) void release(previous);
        setUrl(next);
        setError(null);
        setGeneration((g) => g + 1);
      } catch (failure) {
        console.error('playback audio load failed', failure);
        if (report && isCurrent()) setError(errorText(failure));
      }
    })();
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      void release(currentUrl.current);
      currentUrl.current = null;
    };
  }, []);

  useEffect(() => {
    const previous = currentUrl.current;
    currentUrl.current = null;
    void release(previous);
    setUrl(null);
    setError(null);
    fetch(true);
  }, [sessionId, fetch]);

  const ensure = useCallback(() => {
    if (currentUrl.current === null) fetch(false);
  }, [fetch]);

  return { url, error, generation, fetch, ensure, setError };
}

const MEDIA_ERRORS: Record<number, string> = {
  1: 'aborted',
  2: 'network error',
  3: 'decode error',
  4: 'source not supported / not found',
};

/** The text of an audio element's error. */
export function mediaErrorText(code: number, message: string | null | undefined): string {
  const name = MEDIA_ERRORS[code] ?? `unknown (${code})`;
  return message ? `${name}: ${message}` : name;
}
