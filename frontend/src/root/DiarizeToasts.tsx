import { useEffect, useRef, useState } from 'react';
import { dismissToast, showToast } from '../toasts/toastStore';

export interface Diarizing {
  sessionId: string;
  title: string;
}

export interface Diarized extends Diarizing {
  ok: boolean;
  at: number;
}

const RECENT_KEEP_MS = 6000;
const RECENT_SWEEP_MS = 6500;

/**
 * Follows the voice-grouping runs that the session page announces on the window
 * (`tavik:diarize-start` and `tavik:diarize-done`) for as long as the caller is mounted.
 */
export function useDiarizeRuns(): { diarizing: Diarizing[]; recent: Diarized[] } {
  const [diarizing, setDiarizing] = useState<Diarizing[]>([]);
  const [recent, setRecent] = useState<Diarized[]>([]);
  const running = useRef<Diarizing[]>([]);

  useEffect(() => {
    const onStart = (event: Event) => {
      const detail = (event as CustomEvent).detail as { sessionId?: string; title?: string } | null;
      const sessionId = detail?.sessionId;
      if (!sessionId || running.current.some((entry) => entry.sessionId === sessionId)) return;
      running.current = [...running.current, { sessionId, title: detail?.title ?? '' }];
      setDiarizing(running.current);
    };
    const onDone = (event: Event) => {
      const detail = (event as CustomEvent).detail as { sessionId?: string; ok?: boolean } | null;
      const entry = running.current.find((e) => e.sessionId === detail?.sessionId);
      // A run this page never saw start is not reported.
      if (!entry) return;
      running.current = running.current.filter((e) => e !== entry);
      setDiarizing(running.current);
      const finished: Diarized = { ...entry, ok: detail?.ok === true, at: Date.now() };
      setRecent((done) => [...done.filter((d) => d.sessionId !== entry.sessionId), finished]);
    };
    window.addEventListener('tavik:diarize-start', onStart);
    window.addEventListener('tavik:diarize-done', onDone);
    return () => {
      window.removeEventListener('tavik:diarize-start', onStart);
      window.removeEventListener('tavik:diarize-done', onDone);
    };
  }, []);

  useEffect(() => {
    if (recent.length === 0) return;
    const timer = setTimeout(() => {
      const now = Date.now();
      setRecent((list) => list.filter((entry) => now - entry.at <= RECENT_KEEP_MS));
    }, RECENT_SWEEP_MS);
    return () => clearTimeout(timer);
  }, [recent]);

  return { diarizing, recent };
}

function quoted(title: string): string {
  const trimmed = title.trim();
  return `"${trimmed === '' ? 'this meeting' : trimmed}"`;
}

/** Working toasts for running voice groupings and a result toast for each finished one. */
export function DiarizeToasts({
  diarizing,
  recent,
  showSummary,
}: {
  diarizing: Diarizing[];
  recent: Diarized[];
  showSummary: (sessionId: string) => void;
}) {
  useEffect(() => {
    for (const entry of diarizing) {
      showToast({ id: `diarizing:${entry.sessionId}`, severity: 'working', title: `Re-diarizing ${quoted(entry.title)}…` });
    }
  }, [diarizing]);

  const reported = useRef(new Set<Diarized>());
  useEffect(() => {
    for (const entry of recent) {
      if (reported.current.has(entry)) continue;
      reported.current.add(entry);
      dismissToast(`diarizing:${entry.sessionId}`, false);
      showToast({
        id: `diarized:${entry.sessionId}`,
        severity: entry.ok ? 'done' : 'error',
        title: entry.ok ? `Grouped voices — ${quoted(entry.title)}` : `Voice grouping failed — ${quoted(entry.title)}`,
        onClick: () => showSummary(entry.sessionId),
        autoDismissMs: 6000,
      });
    }
    for (const entry of reported.current) if (!recent.includes(entry)) reported.current.delete(entry);
    // Each finished run is reported once, when it enters the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [recent]);

  return null;
}
