import { useEffect, useState } from 'react';
import { actionAvailable } from '../bridge/availability';
import { BackendApi } from '../bridge/backendApi';
import { NO_AUDIO_BODY, NO_AUDIO_TEXT } from '../finalize/noAudio';
import { useProviderReadiness } from '../gates/featureGates';
import { useSpeechModelInstalled } from '../state/stores';
import { formatHms } from '../state/format';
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
  const speechModelInstalled = useSpeechModelInstalled();
  const provider = useProviderReadiness();
  // While the provider's state is still loading the button may yet come.
  const summaryOffered = actionAvailable('generateSummary') && !PASTE_STATES.includes(provider.state);
  return (
    <div className="live-off-card" role="status">
      <p className="live-off-card__title">{finalizing ? 'Transcribing…' : 'No transcript yet'}</p>
      <p className="live-off-card__body">{noTranscriptBody({ finalizing, speechModelInstalled, summaryOffered })}</p>
    </div>
  );
}

/** Where a meeting without its final transcript stands: finalizing, waiting for its recovery, or given up. */
export type Standing = { kind: 'finalizing' } | { kind: 'to-recover' } | { kind: 'not-recovered'; reason: string | null };

/** The banner above the live transcript of a meeting that has no final transcript yet. */
export function bannerText(standing: Standing): { title: string; body: string } {
  switch (standing.kind) {
    case 'to-recover':
      // Nothing runs yet: Tavik finishes a recording cut short once its recorder is surely gone.
      return {
        title: 'Live transcript — to be recovered',
        body: 'This recording stopped before Tavik could finish it. Tavik recovers it in a moment; the cleaned, diarized version will replace this when ready.',
      };
    case 'not-recovered':
      return {
        title: 'Live transcript — not finished',
        body: `${standing.reason || 'Tavik could not finish this recording.'} Choose ↻ Regen. Transcript in the Action menu to transcribe it again.`,
      };
    default:
      return { title: 'Live transcript — finalizing…', body: 'The cleaned, diarized version will replace this when ready.' };
  }
}

/**
 * Where a meeting recorded without live captions stands while it has no final transcript: the
 * same states as the banner's, said of the recording, whose audio is not playable yet either.
 */
export function recordingStandingText(
  standing: Exclude<Standing, { kind: 'finalizing' }>,
  speechModelInstalled: boolean | null = null,
  noSoundCounted = false,
): { title: string; body: string } {
  if (standing.kind === 'not-recovered') {
    return {
      title: 'Recording — not finished',
      body: `${standing.reason || 'Tavik could not finish this recording.'} Choose ↻ Regen. Transcript in the Action menu to transcribe it again.`,
    };
  }
  // Cut short before any of its sound was counted: it may have kept none, so nothing is promised.
  if (noSoundCounted) {
    return {
      title: 'Recording — to be recovered',
      body: 'This recording stopped before Tavik could finish it. Tavik is checking what was kept; this page says what the meeting holds once that is done.',
    };
  }
  // Without a speech model the recovery finishes the meeting as audio only: no transcript comes.
  if (speechModelInstalled === false) {
    return {
      title: 'Recording — to be recovered',
      body: 'This recording stopped before Tavik could finish it. Tavik recovers it in a moment; its audio shows here when ready. No speech model is installed, so it gets a transcript only once one is: download one in Settings → Providers, then choose ↻ Regen. Transcript in the Action menu.',
    };
  }
  return {
    title: 'Recording — to be recovered',
    body: 'This recording stopped before Tavik could finish it. Tavik recovers it in a moment; its audio and transcript show here when ready.',
  };
}

function StandingCard({ text }: { text: { title: string; body: string } }) {
  return (
    <div className="live-off-card" role="status">
      <p className="live-off-card__title">{text.title}</p>
      <p className="live-off-card__body">{text.body}</p>
    </div>
  );
}

function Banner({ standing }: { standing: Standing }) {
  const text = bannerText(standing);
  return (
    <div className="live-off-card live-off-card--banner" role="status">
      <p className="live-off-card__title">{text.title}</p>
      <p className="live-off-card__body">{text.body}</p>
    </div>
  );
}

function LiveTurns({
  lines,
  names,
  standing,
}: {
  lines: { track: Track; text: string; start_ms: number; end_ms: number }[];
  names: LiveNamesRecord | null;
  standing: Standing;
}) {
  return (
    <div className="transcript-tab">
      <Banner standing={standing} />
      {captionTurns(lines, names).map((turn, index) => (
        <div key={index} className={`turn ${turn.side}`}>
          {turn.label ? <span className="who">{turn.label}</span> : null}
          <span className="turn-text">
            <span className="turn-ts">{formatHms(Math.floor(turn.start_ms / 1000))}</span>
            {turn.text}
          </span>
        </div>
      ))}
    </div>
  );
}

/** Whether the recovery of an unfinished recording has given up, and why; none while it is still to come. */
function useRecoveryRecord(sessionId: string, ask: boolean): { failed: boolean; reason: string | null } | null {
  const [record, setRecord] = useState<{ failed: boolean; reason: string | null } | null>(null);
  useEffect(() => {
    setRecord(null);
    if (!ask) return;
    let alive = true;
    BackendApi.finalizeRecovery(sessionId).then(
      (answer: { failed?: boolean; reason?: string | null } | null) =>
        alive && setRecord({ failed: answer?.failed === true, reason: answer?.reason ?? null }),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [sessionId, ask]);
  return record;
}

/** While a meeting has no final transcript: its live transcript, else the empty state. */
export function LiveTranscriptFallback({
  sessionId,
  finalizing,
  unfinished = null,
  noAudio = false,
  noSoundCounted = false,
}: {
  sessionId: string;
  finalizing: boolean;
  /** Unfinished, with its recovery to come, or with nothing that finishes it by itself. */
  unfinished?: 'awaiting-recovery' | 'unfinished' | null;
  /** Finished with no audio at all: there is nothing to transcribe, now or later. */
  noAudio?: boolean;
  /** Unfinished, and no second of its sound is counted yet. */
  noSoundCounted?: boolean;
}) {
  const live = useLiveTranscript();
  const speechModelInstalled = useSpeechModelInstalled();
  const waiting = unfinished !== null && !finalizing;
  // The reason of a recovery that gave up, for a meeting nothing finishes by itself.
  const recovery = useRecoveryRecord(sessionId, waiting && unfinished === 'unfinished');
  const standing: Standing = !waiting
    ? { kind: 'finalizing' }
    : unfinished === 'unfinished'
      ? { kind: 'not-recovered', reason: recovery?.failed ? recovery.reason : null }
      : { kind: 'to-recover' };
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

  if (useLive) return <LiveTurns lines={asLines(liveFinals)} names={names} standing={standing} />;
  if (stored === null) return null;
  if (stored.length === 0) {
    // A recording still to be recovered is not yet what it will be: say so, not what it lacks.
    if (standing.kind !== 'finalizing') return <StandingCard text={recordingStandingText(standing, speechModelInstalled, noSoundCounted)} />;
    if (noAudio && !finalizing) return <StandingCard text={{ title: NO_AUDIO_TEXT, body: NO_AUDIO_BODY }} />;
    return <NoTranscript finalizing={finalizing} />;
  }
  return <LiveTurns lines={asLines(stored)} names={names} standing={standing} />;
}
