import { useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { NavIcon } from '../furniture/NavIcon';
import { useRecordingClock } from '../layout/timing';
import { resetLiveTranscript, useLiveTranscript } from '../record/liveTranscript';
import { formatClock } from '../state/format';
import { useMachineSettings, useRecordingSnapshot } from '../state/stores';
import { backToMainWindow } from '../root/backToMain';
import { chooseQuickMic, miniLines } from './miniLines';

/**
 * The floating mini window: whether a recording runs, its clock, the other side's last
 * lines, pause/resume/stop, a quick record with the default microphone, and ⤢ back to the
 * main window, which is always there so the window never strands the user.
 */
export function MiniWindow() {
  const snapshot = useRecordingSnapshot();
  const live = useLiveTranscript();
  const machine = useMachineSettings();
  const state = snapshot?.state ?? 'idle';
  const active = state === 'recording' || state === 'paused';
  const seconds = useRecordingClock(active ? snapshot : null);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const end = useRef<HTMLDivElement>(null);
  const shown = miniLines(live.finals, live.interimSystem);

  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [live.finals, live.interimSystem]);

  const pauseOrResume = () => {
    const call = state === 'paused' ? BackendApi.resumeRecording() : BackendApi.pauseRecording();
    call.catch(() => {});
  };

  const stop = async () => {
    if (!active) return;
    const yes = await askConfirm({
      title: 'Stop recording?',
      body: 'Stops capture and starts transcribing and summarizing this meeting.',
      confirmLabel: 'Stop',
      danger: true,
    });
    if (!yes) return;
    try {
      await BackendApi.finishRecording();
    } catch {
      // The main window can finish it; bring it forward.
      backToMainWindow();
    }
  };

  const quickRecord = async () => {
    setStartError(null);
    setStarting(true);
    try {
      const sources = ((await BackendApi.listAudioSources()) ?? []) as { id: number; kind: string }[];
      const mic = chooseQuickMic(sources, machine?.default_mic_source_id);
      if (mic === null) {
        setStartError('No microphone detected.');
        return;
      }
      resetLiveTranscript(null);
      await BackendApi.startRecording({ mic_source_id: mic, title: null });
    } catch (failure) {
      setStartError(errorText(failure));
    } finally {
      setStarting(false);
    }
  };

  const dotClass = ['mini__dot', state === 'recording' ? 'mini__dot--rec' : '', state === 'paused' ? 'mini__dot--paused' : '']
    .filter(Boolean)
    .join(' ');

  let body;
  if (!active) {
    body = (
      <p className="mini__placeholder" style={startError ? { color: 'var(--danger)' } : undefined}>
        {startError ?? 'No active recording'}
      </p>
    );
  } else if (shown.finals.length === 0 && shown.interim === null) {
    body = <p className="mini__placeholder">Waiting for others to speak…</p>;
  } else {
    body = (
      <>
        {shown.finals.map((line, index) => (
          <p key={`${line.start_ms}-${index}`} className="mini__bubble">
            {line.text}
          </p>
        ))}
        {shown.interim ? <p className="mini__bubble mini__interim">{shown.interim.text}</p> : null}
      </>
    );
  }

  return (
    <div className="mini">
      <div className="mini__bar" data-tavik-drag-region="">
        <span className={dotClass} role="status" aria-label={`Recording ${state}`} />
        <span className="mini__time" data-tavik-drag-region="">{active ? formatClock(seconds) : '--:--'}</span>
        <span className="mini__mode" title="microphone" aria-hidden="true">
          <NavIcon name="microphone" className="mini__mode-icon" />
        </span>
        <button
          type="button"
          className="mini__expand"
          title="Restore main window"
          aria-label="Restore main window"
          onClick={backToMainWindow}
        >
          ⤢
        </button>
      </div>
      <div className="mini__transcript" role="log" aria-live="polite">
        {body}
        <div ref={end} />
      </div>
      <div className="mini__controls">
        {active ? (
          <>
            <button type="button" className="mini__btn" onClick={pauseOrResume}>
              {state === 'paused' ? 'Resume' : 'Pause'}
            </button>
            <button type="button" className="mini__btn mini__btn--stop" onClick={() => void stop()}>
              Stop
            </button>
          </>
        ) : (
          <button type="button" className="mini__btn mini__btn--rec" disabled={starting} onClick={() => void quickRecord()}>
            {starting ? 'Starting…' : '● Record'}
          </button>
        )}
      </div>
    </div>
  );
}
