import { useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { onLibraryChanged } from '../state/library';
import type { ChaptersPanelProps } from './ChaptersPanel';
import { isMissingCommand } from './missingCommand';
import type { Summary } from './SummaryPanel';

export interface SessionView {
  session_id: string;
  manifest_json: string | Manifest;
  transcript_md?: string | null;
  /** Where the meeting stands (sessionState.ts), by which its page offers its actions. */
  state?: string;
}

export interface SessionMeta {
  session_id: string;
  title: string | null;
  tag_ids: string[];
  attendees: { display_name: string; role: string; email?: string | null }[];
  sent_integration_ids?: string[];
  recording_kind?: string | null;
}

export interface SpeakerRow {
  cluster_id: number;
  display_name: string;
  match_confidence: number | null;
  is_user_labeled: boolean;
  side?: string | null;
  email?: string | null;
  voiceprint_id?: string | null;
  mixed_voices?: boolean;
  speech_ms?: number;
  sample_text?: string | null;
}

export interface Manifest {
  created_at_unix_seconds?: number;
  finalized_at_unix_seconds?: number | null;
  chunks?: { duration_seconds?: number }[];
  recording_kind?: string | null;
  recording_segments?: { started_at_unix_seconds?: number | null; stopped_at_unix_seconds?: number | null; reason?: string | null }[];
  diarization_unavailable?: boolean;
}

export interface SessionData {
  view: SessionView | null;
  manifest: Manifest;
  meta: SessionMeta | null;
  summary: Summary | null;
  chapters: ChaptersPanelProps['chapters'];
  speakers: SpeakerRow[] | null;
  // Why summary.json could not be read: the rest of the session still shows.
  summaryError: string | null;
  loadError: string | null;
}

const EMPTY: SessionData = {
  view: null,
  manifest: {},
  meta: null,
  summary: null,
  chapters: null,
  speakers: null,
  summaryError: null,
  loadError: null,
};

// The manifest travels as JSON text; a back end that embeds it as an object is read as well.
function parseManifest(text: unknown): Manifest {
  if (typeof text === 'object' && text !== null) return text as Manifest;
  if (typeof text !== 'string' || text === '') return {};
  try {
    const value = JSON.parse(text) as unknown;
    return typeof value === 'object' && value !== null ? (value as Manifest) : {};
  } catch {
    return {};
  }
}

/**
 * The records of one session, loaded together and again on every library change for it. Each
 * load takes a generation number; an answer of an older load never reaches the screen.
 */
export function useSessionData(sessionId: string): { data: SessionData; reload: () => void } {
  const [data, setData] = useState<SessionData>(EMPTY);
  const generation = useRef(0);
  const current = useRef(sessionId);
  current.current = sessionId;

  const load = useCallback(async () => {
    const mine = ++generation.current;
    const id = current.current;
    let summaryError: string | null = null;
    try {
      const [view, meta, summary, chapters, speakers] = await Promise.all([
        BackendApi.readSession(id) as Promise<SessionView>,
        BackendApi.sessionMetaGet(id) as Promise<SessionMeta>,
        // A build without summaries answers as if the session had none; a
        // summary that does not read still leaves the meeting open.
        (BackendApi.summaryLoad(id) as Promise<Summary | null>).catch((error: unknown) => {
          if (!isMissingCommand(error)) summaryError = errorText(error);
          return null;
        }),
        (BackendApi.loadSessionChapters(id) as Promise<ChaptersPanelProps['chapters']>).catch(() => null),
        (BackendApi.listSessionSpeakers(id) as Promise<SpeakerRow[]>).catch(() => []),
      ]);
      if (mine !== generation.current) return;
      setData({
        view,
        manifest: parseManifest(view?.manifest_json),
        meta,
        summary: summary ?? null,
        chapters: chapters ?? null,
        speakers: Array.isArray(speakers) ? speakers : [],
        summaryError,
        loadError: null,
      });
    } catch (error) {
      if (mine !== generation.current) return;
      setData((was) => ({ ...was, loadError: errorText(error) }));
    }
  }, []);

  useEffect(() => {
    setData(EMPTY);
    void load();
    const stop = onLibraryChanged((change) => {
      if (!change.session_id || change.session_id === sessionId) void load();
    });
    return () => {
      stop();
      generation.current += 1;
    };
  }, [sessionId, load]);

  return { data, reload: () => void load() };
}

/** Whether a speaker still needs the user's review: not labelled by them, or matched weakly. */
export function needsReview(speaker: SpeakerRow): boolean {
  return !speaker.is_user_labeled || (speaker.match_confidence !== null && speaker.match_confidence < 0.7);
}

/** The tab a session opens on: participants to review, else transcript without a usable summary, else summary. */
export function initialTab(speakers: SpeakerRow[], summary: Summary | null, providerState: string): 'participants' | 'transcript' | 'summary' {
  if (speakers.some(needsReview)) return 'participants';
  if (!summary || !summary.markdown || summary.markdown.trim() === '' || providerState !== 'Configured') return 'transcript';
  return 'summary';
}
