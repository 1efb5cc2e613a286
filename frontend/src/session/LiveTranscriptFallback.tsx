import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { captionTurns, isMarker, useLiveTranscript, type LiveLine, type LiveNamesRecord } from '../record/liveTranscript';
import type { Track } from '../record/turnRule';

interface StoredLine {
  track: string;
  start_ms: number;
  end_ms: number;
  text: string;
}

function NoTranscript({ finalizing }: { finalizing: boolean }) {
  return (
    <div className="live-off-card" role="status">
      <p className="live-off-card__title">{finalizing ? 'Transcribing…' : 'No transcript yet'}</p>
      <p className="live-off-card__body">
        {finalizing
          ? 'This page updates on its own when the transcript is ready.'
          : 'Use Summarize on the recording screen, or Generate summary above (it runs transcription first).'}
      </p>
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
