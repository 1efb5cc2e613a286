import { useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { SPEAKER_MODELS_MISSING_TEXT } from '../session/sessionResults';
import { dismissToast, showToast } from '../toasts/toastStore';

export interface Diarizing {
  sessionId: string;
  title: string;
}

export interface Diarized extends Diarizing {
  ok: boolean;
  at: number;
  /** How many voices the run found, when it said. */
  speakers?: number;
  /** Why the run failed, as the runner reported it. */
  error?: string;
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
    const nameRun = (sessionId: string, title: string) => {
      if (running.current.some((entry) => entry.sessionId === sessionId)) {
        running.current = running.current.map((entry) => (entry.sessionId === sessionId ? { ...entry, title } : entry));
        setDiarizing(running.current);
      }
    };
    const onStart = (event: Event) => {
      const detail = (event as CustomEvent).detail as { sessionId?: string; title?: string } | null;
      const sessionId = detail?.sessionId;
      if (!sessionId || running.current.some((entry) => entry.sessionId === sessionId)) return;
      const title = detail?.title ?? '';
      running.current = [...running.current, { sessionId, title }];
      setDiarizing(running.current);
      // A run started without a title (after a re-transcription) names the meeting by its own title.
      if (title.trim() === '') {
        BackendApi.sessionMetaGet(sessionId).then(
          (meta: { title?: string | null } | null) => {
            const named = meta?.title?.trim();
            if (named) nameRun(sessionId, named);
          },
          () => {},
        );
      }
    };
    const onDone = (event: Event) => {
      const detail = (event as CustomEvent).detail as {
        sessionId?: string;
        ok?: boolean;
        result?: { speakers?: unknown } | null;
        error?: unknown;
      } | null;
      const entry = running.current.find((e) => e.sessionId === detail?.sessionId);
      // A run this page never saw start is not reported.
      if (!entry) return;
      running.current = running.current.filter((e) => e !== entry);
      setDiarizing(running.current);
      const finished: Diarized = { ...entry, ok: detail?.ok === true, at: Date.now() };
      const speakers = detail?.result?.speakers;
      if (typeof speakers === 'number') finished.speakers = speakers;
      if (typeof detail?.error === 'string' && detail.error.trim() !== '') finished.error = detail.error.trim();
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

// The failure's cause in words the user can act on; the runner's own text otherwise.
function failureCause(error: string | undefined): string | undefined {
  if (!error) return undefined;
  if (/voiceprint model (missing|unreadable)/.test(error)) return SPEAKER_MODELS_MISSING_TEXT;
  return error.replace(/^config: /, '');
}

/** The result toast of a finished voice grouping. */
export function diarizedToast(entry: Diarized): { severity: 'done' | 'warning' | 'error'; title: string; body?: string } {
  if (!entry.ok) {
    return { severity: 'error', title: `Voice grouping failed — ${quoted(entry.title)}`, body: failureCause(entry.error) };
  }
  // A run that heard no voice is no failure, but it grouped nothing either.
  if (entry.speakers === 0) {
    return {
      severity: 'warning',
      title: `No voices found — ${quoted(entry.title)}`,
      body: 'The meeting’s Participants tab says which audio to try next.',
    };
  }
  return { severity: 'done', title: `Grouped voices — ${quoted(entry.title)}` };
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
        ...diarizedToast(entry),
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
