import { useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { useBackendEvent } from '../bridge/events';
import { useRecordingClock } from '../layout/timing';
import type { EventSeed } from '../root/routes';
import { useTags } from '../state/library';
import { showToast } from '../toasts/toastStore';
import { usePrerecordSuggestion } from './usePrerecordSuggestion';
import { useMachineSettings, useRecordingSnapshot } from '../state/stores';
import { registerFinishHandler } from './finishSlot';
import { LiveNotebook } from './LiveNotebook';
import { addPauseMarker, liveTranscriptState, resetLiveTranscript } from './liveTranscript';
import { StartForm } from './StartForm';
import { useLiveNotes } from './useLiveNotes';
import { useMicrophoneList } from './useMicrophoneList';

export type RecordState = 'picking' | 'starting' | 'recording' | 'stopping' | 'stopped';

export interface RecordViewProps {
  /** Hands a finished recording to the page root, which stops it and finishes it. */
  onProcessingStarted: (sessionId: string, title: string) => void;
  eventSeed?: EventSeed;
  /** Called after a discard; the root shows the library. */
  onDiscarded: () => void;
}

interface SeedAttendee {
  display_name?: string | null;
  email?: string | null;
}

/** The seed's attendees as the recording start takes them; those without name or e-mail are left out. */
export function seedAttendees(attendees: SeedAttendee[]): { display_name: string }[] {
  return attendees
    .map((a) => ({ display_name: (a.display_name || a.email || '').trim() }))
    .filter((a) => a.display_name !== '');
}

/** The level the meters show for a `recording:mic-level` peak. */
export function levelFromPeak(peak: unknown): number {
  const value = typeof peak === 'number' && Number.isFinite(peak) ? Math.max(0, peak) : 0;
  return Math.min(1, Math.sqrt(value) * 1.6);
}

const isAttachedState = (state: string | undefined) => state === 'recording' || state === 'paused';

/** The recording screen: the start form before a recording, the live notebook during one. */
export function RecordView({ onProcessingStarted, eventSeed, onDiscarded }: RecordViewProps) {
  const snapshot = useRecordingSnapshot();
  const machine = useMachineSettings();
  const allTags = useTags();
  const [mics, refetchMics] = useMicrophoneList();
  const elapsed = useRecordingClock(snapshot);

  const [state, setState] = useState<RecordState>('picking');
  const [title, setTitle] = useState(eventSeed?.title ?? '');
  const [selectedMic, setSelectedMic] = useState<number | null>(null);
  const [singleLocalSpeaker, setSingleLocalSpeaker] = useState(true);
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [liveModeLabel, setLiveModeLabel] = useState<string | null>(null);
  const [liveTitle, setLiveTitle] = useState('');
  const [lastSavedTitle, setLastSavedTitle] = useState('');
  const [liveTagIds, setLiveTagIds] = useState<string[]>([]);
  const [formTagIds, setFormTagIds] = useState<string[]>([]);
  const [defaultTitle, setDefaultTitle] = useState<string | null>(null);
  const lastTime = usePrerecordSuggestion(state === 'picking', title, defaultTitle, eventSeed?.calendar_link ?? null);
  const [muted, setMuted] = useState(false);
  const [level, setLevel] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const notes = useLiveNotes(sessionId);
  const resetNotes = notes.reset;
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  // The default title fills an empty title field; a calendar seed brings its own title.
  useEffect(() => {
    if (eventSeed) return;
    BackendApi.defaultRecordingTitle().then(
      (text: string) => {
        if (!mounted.current || typeof text !== 'string') return;
        setDefaultTitle(text);
        setTitle((current) => (current === '' ? text : current));
      },
      () => {},
    );
  }, [eventSeed]);

  // A seed that arrives while the view is on screen (a reminder's "Open" on the record view)
  // fills the start form as opening the view with it does; the seed's tag and attendees are
  // read from it when the recording starts.
  const formSeed = useRef(eventSeed);
  useEffect(() => {
    if (eventSeed === formSeed.current) return;
    formSeed.current = eventSeed;
    if (eventSeed && state === 'picking') setTitle(eventSeed.title ?? '');
  }, [eventSeed, state]);

  // The stored microphone, else the first one, is chosen once both lists are here.
  const micChosen = useRef(false);
  useEffect(() => {
    if (micChosen.current || machine === null || mics.length === 0) return;
    micChosen.current = true;
    const stored = machine.default_mic_source_id;
    setSelectedMic(mics.some((mic) => mic.id === stored) ? (stored as number) : mics[0].id);
  }, [machine, mics]);

  useBackendEvent('audio-sources-changed', refetchMics);
  useBackendEvent<{ kind?: string; id?: number } | null>('audio-warning', (payload) => {
    if (payload?.kind !== 'mic-failed-over') return;
    if (typeof payload.id === 'number') setSelectedMic(payload.id);
    refetchMics();
  });

  // The microphone level shows only while recording; every other state shows silence.
  const recording = state === 'recording';
  useBackendEvent<{ peak?: unknown } | null>('recording:mic-level', (payload) => setLevel(levelFromPeak(payload?.peak)), recording);
  useEffect(() => {
    if (!recording) setLevel(0);
  }, [recording]);

  // Taking up a recording that runs already: its session, mode, title, tags and notes.
  useEffect(() => {
    if (state !== 'picking' || !snapshot || !isAttachedState(snapshot.state) || !snapshot.session_id) return;
    const session = snapshot.session_id;
    if (liveTranscriptState().sessionId !== session) resetLiveTranscript(session);
    setSessionId(session);
    setLiveModeLabel(snapshot.live_mode_label ?? null);
    setSingleLocalSpeaker(snapshot.single_local_speaker !== false);
    setState(snapshot.state === 'paused' ? 'stopped' : 'recording');
    void (async () => {
      try {
        const meta = await BackendApi.sessionMetaGet(session);
        if (!mounted.current) return;
        setLiveTitle(meta?.title ?? '');
        setLastSavedTitle(meta?.title ?? '');
        setLiveTagIds(Array.isArray(meta?.tag_ids) ? meta.tag_ids : []);
      } catch {
        // The notebook keeps its empty title and tags.
      }
      try {
        const markdown = await BackendApi.sessionNotesLoad(session);
        if (mounted.current) resetNotes(typeof markdown === 'string' ? markdown : '', null);
      } catch (failure) {
        if (mounted.current) resetNotes('', errorText(failure));
      }
    })();
  }, [state, snapshot, resetNotes]);

  // Pause and resume made elsewhere (mini window, tray, shortcut) reach the attached view.
  const seenState = useRef(snapshot?.state);
  useEffect(() => {
    const now = snapshot?.state;
    if (now === seenState.current) return;
    seenState.current = now;
    if (!snapshot || snapshot.session_id !== sessionId) return;
    if (now === 'paused') setState((s) => (s === 'recording' ? 'stopped' : s));
    else if (now === 'recording') setState((s) => (s === 'stopped' ? 'recording' : s));
  }, [snapshot, sessionId]);

  const latestSnapshot = useRef(snapshot);
  latestSnapshot.current = snapshot;
  // Runs one recording command in the `during` state: its success enters the state `done`
  // returns, its failure shows the error and the state the recording is really in (the back end
  // sends it with the refusal), else falls back.
  const step = async <T,>(during: RecordState, command: () => Promise<T>, done: (result: T) => RecordState, fallback: RecordState) => {
    setError(null);
    setState(during);
    let result: T;
    try {
      result = await command();
    } catch (failure) {
      if (mounted.current) {
        setError(errorText(failure));
        const real = latestSnapshot.current;
        const attached = real && real.session_id === sessionId ? real.state : null;
        setState(attached === 'paused' ? 'stopped' : attached === 'recording' ? 'recording' : fallback);
      }
      return;
    }
    const next = done(result);
    if (mounted.current) setState(next);
  };

  const start = () => {
    setError(null);
    resetLiveTranscript(null);
    setLiveModeLabel(null);
    if (selectedMic === null || selectedMic <= 0) {
      setError(
        mics.length === 0
          ? 'No microphones detected. Connect a microphone and try again.'
          : 'No microphone selected. Pick one from the dropdown above.',
      );
      return;
    }
    // The tags picked on the form, and the calendar seed's tag.
    const tagIds: string[] = [...formTagIds];
    if (eventSeed?.tag_id && !tagIds.includes(eventSeed.tag_id)) tagIds.push(eventSeed.tag_id);
    const trimmed = title.trim();
    const request = {
      mic_source_id: selectedMic,
      single_local_speaker: singleLocalSpeaker,
      title: trimmed === '' ? null : trimmed,
      tag_ids: tagIds,
      calendar_link: eventSeed?.calendar_link ?? null,
      attendees: eventSeed?.attendees ? seedAttendees(eventSeed.attendees as SeedAttendee[]) : undefined,
    };
    void step(
      'starting',
      () => BackendApi.startRecording(request),
      (started) => {
        const session = String(started?.session_id ?? '');
        setSessionId(session);
        resetLiveTranscript(session);
        setLiveModeLabel(started?.live_mode_label ?? null);
        setLiveTitle(trimmed);
        setLastSavedTitle(trimmed);
        notes.reset('', null);
        setLiveTagIds(tagIds);
        return 'recording';
      },
      'picking',
    );
  };

  const pause = () => {
    notes.flush();
    const at = elapsed;
    void step(
      'stopping',
      () => BackendApi.pauseRecording(),
      () => {
        addPauseMarker(at * 1000);
        return 'stopped';
      },
      'recording',
    );
  };

  const resume = () => void step('starting', () => BackendApi.resumeRecording(), () => 'recording', 'stopped');

  const finish = () => {
    if (sessionId === null) return;
    notes.flush();
    resetLiveTranscript(null);
    onProcessingStarted(sessionId, liveTitle.trim() || sessionId);
  };
  const latestFinish = useRef(finish);
  latestFinish.current = finish;
  useEffect(() => {
    if (sessionId === null) return;
    return registerFinishHandler(() => latestFinish.current());
  }, [sessionId]);

  const discard = async () => {
    await BackendApi.cancelRecording();
    resetLiveTranscript(null);
    onDiscarded();
  };

  const switchMic = (id: number) => {
    const previous = selectedMic;
    setSelectedMic(id);
    BackendApi.switchRecordingMic(id).catch((failure: unknown) => {
      if (!mounted.current) return;
      setSelectedMic(previous);
      setError(errorText(failure));
    });
  };

  const toggleMute = () => {
    const next = !muted;
    setMuted(next);
    BackendApi.setMicMuted(next).catch((failure: unknown) => {
      if (!mounted.current) return;
      setMuted(!next);
      setError(errorText(failure));
    });
  };

  const commitTitle = useCallback(() => {
    if (sessionId === null || liveTitle === lastSavedTitle) return;
    const trimmed = liveTitle.trim();
    BackendApi.sessionMetaUpdate({ session_id: sessionId, title: trimmed === '' ? null : trimmed }).catch((failure: unknown) =>
      showToast({ id: `title-save-${sessionId}`, severity: 'error', title: 'Title could not be saved', body: errorText(failure) }),
    );
    setLastSavedTitle(liveTitle);
  }, [sessionId, liveTitle, lastSavedTitle]);

  const changeLiveTags = (next: string[]) => {
    setLiveTagIds(next);
    if (sessionId !== null) {
      BackendApi.sessionAssignTags(sessionId, next).catch((failure: unknown) =>
        showToast({ id: `tags-save-${sessionId}`, severity: 'error', title: 'Tags could not be saved', body: errorText(failure) }),
      );
    }
  };

  if (state === 'picking' || state === 'starting') {
    const machineDefault = machine?.default_mic_source_id;
    return (
      <div className="page record-page">
        <StartForm
          starting={state === 'starting'}
          title={title}
          onTitle={setTitle}
          mics={mics}
          machineLoaded={machine !== null}
          defaultMicId={typeof machineDefault === 'number' ? machineDefault : null}
          selectedMic={selectedMic}
          onSelectMic={setSelectedMic}
          singleLocalSpeaker={singleLocalSpeaker}
          onSingleLocalSpeaker={setSingleLocalSpeaker}
          error={error}
          onStart={start}
          tags={allTags}
          tagIds={formTagIds}
          onTagIds={setFormTagIds}
          lastTime={lastTime}
        />
      </div>
    );
  }

  return (
    <LiveNotebook
      state={state}
      sessionId={sessionId}
      elapsedSeconds={elapsed}
      liveModeLabel={liveModeLabel}
      singleLocalSpeaker={singleLocalSpeaker}
      showCaptions={machine?.show_live_captions !== false}
      title={liveTitle}
      onTitle={setLiveTitle}
      onCommitTitle={commitTitle}
      mics={mics}
      selectedMic={selectedMic}
      onOpenMics={refetchMics}
      onSwitchMic={switchMic}
      muted={muted}
      onToggleMute={toggleMute}
      level={level}
      tags={allTags}
      liveTagIds={liveTagIds}
      onLiveTags={changeLiveTags}
      notes={notes}
      error={error}
      onPause={pause}
      onResume={resume}
      onFinish={finish}
      onDiscard={discard}
    />
  );
}
