import { useEffect, useRef, useState } from 'react';
import { elapsedSeconds, type RecordingSnapshot } from '../state/stores';
import { pageVisible } from '../state/visibility';

/** Whether the page is visible, following every visibility change. */
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(pageVisible);
  useEffect(() => {
    const update = () => setVisible(pageVisible());
    document.addEventListener('visibilitychange', update);
    return () => document.removeEventListener('visibilitychange', update);
  }, []);
  return visible;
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

/** The recording's elapsed whole seconds, ticking each second while it records. */
export function useRecordingClock(snapshot: RecordingSnapshot | null): number {
  const [seconds, setSeconds] = useState(() => elapsedSeconds(snapshot, Date.now()));
  useEffect(() => {
    setSeconds(elapsedSeconds(snapshot, Date.now()));
  }, [snapshot]);
  useVisibleInterval(
    () => setSeconds(elapsedSeconds(snapshot, Date.now())),
    1000,
    snapshot?.state === 'recording',
  );
  return seconds;
}
