import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { elapsedSeconds, type RecordingSnapshot } from '../state/stores';
import { pageVisible } from '../state/visibility';

function subscribeVisibility(onChange: () => void): () => void {
  document.addEventListener('visibilitychange', onChange);
  return () => document.removeEventListener('visibilitychange', onChange);
}

/**
 * Whether the page is visible, following every visibility change. Read through React's
 * external-store hook, which reads the state again once it listens: a window shown between
 * the first render and the listener (a page loaded into a hidden window and shown at once)
 * is not missed, so its clock does not stay stopped.
 */
export function usePageVisible(): boolean {
  return useSyncExternalStore(subscribeVisibility, pageVisible, () => true);
}

/**
 * Calls the latest callback every `periodMs` while enabled and while the page is visible;
 * a changed callback does not restart the period.
 */
export function useVisibleInterval(callback: () => void, periodMs: number, enabled = true): void {
  const latest = useRef(callback);
  latest.current = callback;
  const visible = usePageVisible();
  useEffect(() => {
    if (!enabled || !visible) return;
    const timer = setInterval(() => latest.current(), periodMs);
    return () => clearInterval(timer);
  }, [enabled, visible, periodMs]);
}

/**
 * The recording's elapsed whole seconds, ticking each second while it records. Within one
 * session it never goes back: a correction that finds less audio than was shown (capture
 * stalled, a drive that filled) holds the clock until the audio catches up.
 */
export function useRecordingClock(snapshot: RecordingSnapshot | null): number {
  const [seconds, setSeconds] = useState(() => elapsedSeconds(snapshot, Date.now()));
  const shown = useRef<{ session: string | null; seconds: number }>({ session: null, seconds: 0 });
  useEffect(() => {
    setSeconds(elapsedSeconds(snapshot, Date.now()));
  }, [snapshot]);
  useVisibleInterval(
    () => setSeconds(elapsedSeconds(snapshot, Date.now())),
    1000,
    snapshot?.state === 'recording',
  );
  const session = snapshot?.session_id ?? null;
  if (shown.current.session !== session) shown.current = { session, seconds: 0 };
  if (session !== null && seconds > shown.current.seconds) shown.current.seconds = seconds;
  return session !== null ? shown.current.seconds : seconds;
}
