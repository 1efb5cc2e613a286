import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { actionAvailable } from '../bridge/availability';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { liveTranscriptTurns, type StoredLiveTranscript } from '../record/liveTranscript';
import { formatClock } from '../state/format';
import { dismissToast, showToast } from '../toasts/toastStore';
import { LiveTranscriptFallback } from './LiveTranscriptFallback';
import {
  cutFailureTitle,
  cutQuestion,
  endTimestamp,
  parseTranscriptMarkdown,
  speakerTint,
  targetTurn,
  timestampSeconds,
  untrimmedNote,
  type CutKind,
  type TranscriptTurn,
} from './transcriptTurns';

export interface TranscriptViewProps {
  markdown: string | null | undefined;
  sessionId: string;
  onSeek?: (seconds: number) => void;
  finalizing: boolean;
  /**
   * The recording stopped without being finished, and nothing finishes it on this page now:
   * its recovery is to come, or nothing finishes it by itself.
   */
  unfinished?: 'awaiting-recovery' | 'unfinished' | null;
  /** The meeting is finished with no audio at all. */
  noAudio?: boolean;
  /** Unfinished, and no second of its sound is counted yet: whether it kept any is still being checked. */
  noSoundCounted?: boolean;
  focusQuery?: string | null;
  focusSeekMs?: number | null;
  sides?: Record<string, 'room' | 'remote' | string>;
  onCut?: () => void;
  /** Why the meeting cannot be cut in its state now; none when it can. */
  cutRefusal?: string | null;
}

interface MenuTarget {
  x: number;
  y: number;
  ts: string;
  text: string;
  endTs: string | null;
}

const FOUND_MS = 2400;
// How long the outcome of a cut stays up: it reports, it asks for nothing.
const CUT_DONE_MS = 6000;
const CUT_NOTE_MS = 12_000;
const CUT_FAILED_MS = 8000;
// While the meeting's finalize (a resumed one too) runs, the back end refuses every cut.
const STILL_PROCESSING_TITLE = 'This meeting is still being processed; cut it once processing has finished.';

/** The part of the cutting flow after the user picked a turn: ask, cut, report. */
export async function cutAt(kind: CutKind, sessionId: string, target: Pick<MenuTarget, 'ts' | 'text' | 'endTs'>, onCut?: () => void): Promise<void> {
  const id = `cut-${sessionId}`;
  // Each pick is answered anew: the card of an earlier pick goes first, so an answer the user
  // closed before ("Nothing recorded after this turn.") is said again, not kept back as already seen.
  dismissToast(id, false);
  if (target.endTs === null) {
    showToast({ id, severity: 'error', title: cutFailureTitle(kind), body: 'Nothing recorded after this turn.', autoDismissMs: CUT_FAILED_MS });
    return;
  }
  const question = cutQuestion(kind, target.endTs, target.text);
  const yes = await askConfirm({
    title: question.title,
    body: <p style={{ whiteSpace: 'pre-wrap' }}>{question.body}</p>,
    confirmLabel: question.confirmLabel,
    danger: question.danger,
  });
  if (!yes) return;
  const cutMs = timestampSeconds(target.endTs) * 1000;
  try {
    if (kind === 'split') {
      const result = await BackendApi.splitSessionAt(sessionId, cutMs);
      const note = untrimmedNote(result?.untrimmed_logs);
      showToast({
        id,
        severity: note ? 'warning' : 'done',
        title: 'Split into a new meeting',
        body: `${result?.chunks_moved ?? 0} chunk(s) moved to “Split recording”. Both need their summaries regenerated.${note}`,
        autoDismissMs: note ? CUT_NOTE_MS : CUT_DONE_MS,
      });
    } else {
      const result = await BackendApi.truncateSessionAfter(sessionId, cutMs);
      const note = untrimmedNote(result?.untrimmed_logs);
      showToast({
        id,
        severity: note ? 'warning' : 'done',
        title: `Trimmed to ${formatClock(result?.duration_seconds)}`,
        body: `${result?.chunks_removed ?? 0} chunk(s) removed. Regenerate the summary when you're ready.${note}`,
        autoDismissMs: note ? CUT_NOTE_MS : CUT_DONE_MS,
      });
    }
    onCut?.();
  } catch (error) {
    showToast({ id, severity: 'error', title: cutFailureTitle(kind), body: errorText(error), autoDismissMs: CUT_FAILED_MS });
  }
}

/** The meeting's transcript as speaker turns, with seeking, search highlight and cutting. */
export function TranscriptView(props: TranscriptViewProps) {
  const { markdown, sessionId, onSeek } = props;
  const [liveNames, setLiveNames] = useState<StoredLiveTranscript | null>(null);
  const [found, setFound] = useState<number | null>(null);
  const [menu, setMenu] = useState<MenuTarget | null>(null);
  const turnRefs = useRef<(HTMLElement | null)[]>([]);
  const hasTranscript = typeof markdown === 'string';

  useEffect(() => {
    if (!hasTranscript) return;
    let live = true;
    BackendApi.readLiveNames(sessionId).then(
      (record: StoredLiveTranscript | null) => {
        if (live) setLiveNames(record);
      },
      () => {
        if (live) setLiveNames(null);
      },
    );
    return () => {
      live = false;
    };
  }, [sessionId, markdown, hasTranscript]);

  const turns: TranscriptTurn[] = useMemo(() => {
    if (!hasTranscript) return [];
    if (liveNames && Array.isArray(liveNames.lines) && liveNames.lines.length > 0) return liveTranscriptTurns(liveNames);
    return parseTranscriptMarkdown(markdown as string);
  }, [hasTranscript, markdown, liveNames]);

  const target = targetTurn(turns, props.focusSeekMs, props.focusQuery);
  useEffect(() => {
    if (target < 0) return;
    const frame = requestAnimationFrame(() => {
      turnRefs.current[target]?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
    });
    setFound(target);
    const timer = setTimeout(() => setFound(null), FOUND_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [target]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    window.addEventListener('keydown', close);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('keydown', close);
      window.removeEventListener('resize', close);
    };
  }, [menu]);

  if (!hasTranscript) {
    return (
      <LiveTranscriptFallback
        sessionId={sessionId}
        finalizing={props.finalizing}
        unfinished={props.unfinished ?? null}
        noAudio={props.noAudio === true}
        noSoundCounted={props.noSoundCounted === true}
      />
    );
  }

  // Cutting is offered only where this build can do it: never asked first and refused after.
  const canSplit = actionAvailable('splitSession');
  const canTruncate = actionAvailable('truncateSession');
  const cutOff = props.finalizing ? STILL_PROCESSING_TITLE : (props.cutRefusal ?? undefined);

  const cut = (kind: CutKind) => {
    const picked = menu;
    setMenu(null);
    if (picked) void cutAt(kind, sessionId, picked, props.onCut);
  };

  return (
    <div className="transcript-tab">
      {turns.map((turn, index) => {
        const register = (el: HTMLElement | null) => {
          turnRefs.current[index] = el;
        };
        if (turn.side === null) {
          return (
            <div key={index} ref={register} className={found === index ? 'turn turn--found' : 'turn'}>
              {turn.text}
            </div>
          );
        }
        const tint = speakerTint(turn.who);
        const classes = ['turn', turn.side];
        if (tint) classes.push('turn--tinted');
        if (found === index) classes.push('turn--found');
        const side = turn.who ? props.sides?.[turn.who] : undefined;
        const content = (
          <>
            {turn.side !== 'me' ? (
              <span className="who">
                {turn.who}
                {side ? <span className="who-side-badge">{side === 'room' ? 'Room' : 'Remote'}</span> : null}
              </span>
            ) : null}
            <span className="turn-text">
              {turn.ts ? <span className="turn-ts">{turn.ts}</span> : null}
              {turn.text}
            </span>
          </>
        );
        const style = tint ? ({ '--turn-tint': tint } as CSSProperties) : undefined;
        const onContextMenu = turn.ts && (canSplit || canTruncate)
          ? (event: React.MouseEvent) => {
              event.preventDefault();
              event.stopPropagation();
              setMenu({ x: event.clientX, y: event.clientY, ts: turn.ts as string, text: turn.text, endTs: endTimestamp(turns, index) });
            }
          : undefined;
        if (turn.ts && onSeek) {
          const seconds = timestampSeconds(turn.ts);
          return (
            <button
              key={index}
              ref={register}
              type="button"
              className={classes.join(' ')}
              style={{ ...style, cursor: 'pointer' }}
              title={`Jump to ${turn.ts}`}
              onClick={() => onSeek(seconds)}
              onContextMenu={onContextMenu}
            >
              {content}
            </button>
          );
        }
        return (
          <div key={index} ref={register} className={classes.join(' ')} style={style} onContextMenu={onContextMenu}>
            {content}
          </div>
        );
      })}
      {menu ? (
        <div
          className="menu ctx-menu"
          role="menu"
          style={{ position: 'fixed', left: menu.x, top: menu.y }}
          onClick={(event) => event.stopPropagation()}
        >
          {canSplit ? (
            <button
              type="button"
              role="menuitem"
              className="menu__item"
              disabled={cutOff !== undefined}
              title={cutOff}
              onClick={() => cut('split')}
            >
              Split into new meeting
            </button>
          ) : null}
          {canTruncate ? (
            <button
              type="button"
              role="menuitem"
              className="menu__item menu__item--danger"
              disabled={cutOff !== undefined}
              title={cutOff}
              onClick={() => cut('delete')}
            >
              Delete from here
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
