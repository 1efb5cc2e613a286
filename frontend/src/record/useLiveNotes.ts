import { useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { showToast } from '../toasts/toastStore';

/** Typing pauses this long before the notes are saved. */
export const NOTES_SAVE_DELAY_MS = 500;

export interface LiveNotes {
  text: string;
  /** The load failure's text; while set nothing is saved. */
  error: string | null;
  loaded: boolean;
  change: (text: string) => void;
  /** Saves at once what a pending save would have saved. */
  flush: () => void;
  /** Sets the notes as loaded (or failed) for the attached session. */
  reset: (text: string, error: string | null) => void;
}

/** The live notes of the attached session, saved shortly after typing stops. */
export function useLiveNotes(sessionId: string | null): LiveNotes {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ sessionId, text, error });
  latest.current = { sessionId, text, error };

  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const save = (session: string, markdown: string) => {
    BackendApi.sessionNotesSave(session, markdown).catch((failure: unknown) => {
      console.error('notes save failed', failure);
      showToast({ id: `notes-save-${session}`, severity: 'error', title: 'Notes could not be saved', body: errorText(failure) });
    });
  };

  const change = useCallback((next: string) => {
    setText(next);
    latest.current.text = next;
    const { sessionId: session, error: failed } = latest.current;
    if (session === null || failed !== null) return;
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      if (latest.current.error === null) save(session, latest.current.text);
    }, NOTES_SAVE_DELAY_MS);
  }, []);

  const flush = useCallback(() => {
    const { sessionId: session, error: failed, text: current } = latest.current;
    if (session === null || timer.current === null || failed !== null) return;
    cancel();
    save(session, current);
  }, []);

  const reset = useCallback((next: string, failure: string | null) => {
    cancel();
    setText(next);
    setError(failure);
    latest.current = { ...latest.current, text: next, error: failure };
    setLoaded(failure === null);
  }, []);

  // Leaving the view keeps what was typed: a pending save goes out at once.
  useEffect(() => flush, [flush]);

  return { text, error, loaded, change, flush, reset };
}
