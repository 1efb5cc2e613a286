import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { formatHms } from '../state/format';
import { isMarker, liveLineLabels, type LiveLine as Line, type LiveTranscriptState } from './liveTranscript';

/** Captions keep following new lines only while the reader is this close to the bottom. */
const FOLLOW_PX = 100;

export const LIVE_NOTE_TEXT =
  'Live captions are a working view — speaker bleed can briefly duplicate words between you and the other side. The finalized transcript removes duplicates. Treat live text as assistance, not a record.';

interface LiveLineProps {
  line: Line;
  label: string | null;
  tail?: string;
}

/** One caption line; it is drawn again only when its line, tail or label change. */
export const LiveLine = memo(function LiveLine({ line, label, tail }: LiveLineProps) {
  const side = line.track === 'mic' ? 'me' : 'them';
  return (
    <div className={`turn ${side}${line.isInterim ? ' turn--interim' : ''}`}>
      {label ? <span className="who">{label}</span> : null}
      <span className="turn-text" style={line.isInterim ? { fontStyle: 'italic' } : undefined}>
        {!line.isInterim ? <span className="turn-ts">{formatHms(Math.floor(line.start_ms / 1000))}</span> : null}
        {line.text}
        {line.isInterim ? ' …' : null}
        {tail ? <em className="turn-tail"> {tail} …</em> : null}
      </span>
    </div>
  );
});

export interface CaptionsProps {
  transcript: LiveTranscriptState;
  singleLocalSpeaker: boolean;
  /** The live mode is known (a recording is attached). */
  liveModeKnown: boolean;
}

/** The live transcript as it arrives: finals, pause markers, and each track's interim line. */
export function Captions({ transcript, singleLocalSpeaker, liveModeKnown }: CaptionsProps) {
  const { finals, interimMic, interimSystem, liveError, speakers } = transcript;
  const [noteDismissed, setNoteDismissed] = useState(false);
  const pane = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const labels = useMemo(() => liveLineLabels(finals, speakers, singleLocalSpeaker), [finals, speakers, singleLocalSpeaker]);

  useEffect(() => {
    const box = pane.current;
    if (!box) return;
    if (box.scrollHeight - box.scrollTop - box.clientHeight < FOLLOW_PX) end.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, [finals, interimMic, interimSystem]);

  const last = finals[finals.length - 1];
  const systemTailOnLast = last !== undefined && !isMarker(last) && last.track === 'system';
  const systemTail = interimSystem && interimSystem.text !== '' ? interimSystem.text : undefined;
  const empty = finals.length === 0 && !interimMic && !interimSystem;

  return (
    <div className="notebook__transcript" ref={pane}>
      {!noteDismissed ? (
        <div className="live-note" role="note">
          <span>{LIVE_NOTE_TEXT}</span>
          <button type="button" className="live-note__close" aria-label="Dismiss note" onClick={() => setNoteDismissed(true)}>
            ×
          </button>
        </div>
      ) : null}
      {liveError ? <p className="meta meta--danger live-error">live transcription: {liveError}</p> : null}
      {empty && liveModeKnown ? <p className="meta live-waiting">waiting for live transcript…</p> : null}
      {finals.map((entry, index) =>
        isMarker(entry) ? (
          <div key={index} className="turn turn--pause">
            [{entry.note ?? `paused at ${entry.at}`}]
          </div>
        ) : (
          <LiveLine
            key={index}
            line={entry}
            label={labels[index]}
            tail={index === finals.length - 1 && systemTailOnLast ? systemTail : undefined}
          />
        ),
      )}
      {interimSystem && !systemTailOnLast ? <LiveLine line={interimSystem} label={null} /> : null}
      {interimMic ? <div className="turn turn--pending">{interimMic.text} …</div> : null}
      <div ref={end} aria-hidden="true" />
    </div>
  );
}
