import { useEffect, useState } from 'react';
import { actionAvailable } from '../bridge/availability';
import { BackendApi } from '../bridge/backendApi';
import { useProviderReadiness } from '../gates/featureGates';
import { useAsrModels } from '../state/stores';
import { PASTE_STATES } from './SummaryPanel';
import { captionTurns, isMarker, useLiveTranscript, type LiveLine, type LiveNamesRecord } from '../record/liveTranscript';
import type { Track } from '../record/turnRule';

interface StoredLine {
  track: string;
  start_ms: number;
  end_ms: number;
  text: string;
}

/**
 * What a meeting without a transcript can do next. The way through "Generate summary" holds
 * only where that button is offered; without any speech model the meeting was kept as audio
 * only, and a model must come first.
 */
export function noTranscriptBody(facts: { finalizing: boolean; speechModelInstalled: boolean | null; summaryOffered: boolean }): string {
  if (facts.finalizing) return 'This page updates on its own when the transcript is ready.';
  if (facts.speechModelInstalled === false) {
    return 'No speech model is installed, so Tavik kept only this meeting’s audio. Download one in Settings → Providers, then choose ↻ Regen. Transcript in the Action menu.';
  }
  if (!facts.summaryOffered) return 'Choose ↻ Regen. Transcript in the Action menu to transcribe it.';
  return 'Use Summarize on the recording screen, or Generate summary above (it runs transcription first).';
}

function NoTranscript({ finalizing }: { finalizing: boolean }) {
  const models = useAsrModels();
  const provider = useProviderReadiness();
  const speechModelInstalled = Array.isArray(models)
    ? models.some((model) => (model as { installed?: unknown } | null)?.installed === true)
    : null;
  // While the provider's state is still loading the button may yet come.
  const summaryOffered = actionAvailable('generateSummary') && !PASTE_STATES.includes(provider.state);
  return (
    <div className="live-off-card" role="status">
      <p className="live-off-card__title">{finalizing ? 'Transcribing…' : 'No transcript yet'}</p>
      <p className="live-off-card__body">{noTranscriptBody({ finalizing, speechModelInstalled, summaryOffered })}</p>
    </div>
  );
}

function Banner() {
  return (
    <div className="live-off-card live-off-card--banner" role="status">
      <p className="live-off-card__title">Live transcript — finalizing…</p>
      <p className="live-off-card__body">The cleaned, diarized version will replace this when ready.</p>
    </div>
  );
}

function LiveTurns({ lines, names }: { lines: { track: Track; text: string; start_ms: number; end_ms: number }[]; names: LiveNamesRecord | null }) {
  return (
    <div className="transcript-tab">
      <Banner />
      {captionTurns(lines, names).map((turn, index) => (
        <div key={index} className={`turn ${turn.side}`}>
          {turn.label ? <span className="who">{turn.label}</span> : null}
          <span className="turn-text">{turn.text}</span>
        </div>
      ))}
    </div>
  );
}

/** While a meeting has no final transcript: its live transcript, else the empty state. */
export function LiveTranscriptFallback({ sessionId, finalizing }: { sessionId: string; finalizing: boolean }) {
  const live = useLiveTranscript();
  const [names, setNames] = useState<LiveNamesRecord | null>(null);
  const [stored, setStored] = useState<StoredLine[] | null>(null);
  const liveFinals: LiveLine[] =
    live.sessionId === sessionId ? live.finals.filter((entry): entry is LiveLine => !isMarker(entry)) : [];
  const useLive = liveFinals.length > 0;

  useEffect(() => {
    let alive = true;
    BackendApi.readLiveNames(sessionId).then(
      (record: LiveNamesRecord | null) => alive && setNames(record),
      () => alive && setNames(null),
    );
    return () => {
      alive = false;
    };
  }, [sessionId]);

  useEffect(() => {
    if (useLive) return;
    let alive = true;
    setStored(null);
    BackendApi.readLiveTranscript(sessionId).then(
      (lines: StoredLine[] | null) => alive && setStored(Array.isArray(lines) ? lines : []),
      () => alive && setStored([]),
    );
    return () => {
      alive = false;
    };
  }, [sessionId, useLive]);

  const asLines = (lines: StoredLine[]) =>
    lines.map((line) => ({
      track: (line.track === 'mic' ? 'mic' : 'system') as Track,
      text: line.text,
      start_ms: line.start_ms,
      end_ms: line.end_ms,
    }));

  if (useLive) return <LiveTurns lines={asLines(liveFinals)} names={names} />;
  if (stored === null) return null;
  if (stored.length === 0) return <NoTranscript finalizing={finalizing} />;
  return <LiveTurns lines={asLines(stored)} names={names} />;
}
