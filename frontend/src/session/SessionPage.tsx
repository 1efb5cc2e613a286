import { useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorMessage, errorText } from '../bridge/errorText';
import { useBackendEvent } from '../bridge/events';
import { askConfirm, showNotice } from '../confirm/confirmService';
import { ConfirmDialog } from '../confirm/ConfirmDialog';
import { MeetingChat } from '../chat/MeetingChat';
import { isFinalizing, useFinalizePhase } from '../finalize/finalizeTracker';
import { useNoAudioRecorded } from '../finalize/noAudio';
import { aiJobFor, useAiJobs, useNerdMode, useProviderReadiness } from '../gates/featureGates';
import type { SessionFocus } from '../root/routes';
import { onLibraryChanged } from '../state/library';
import { useBuiltinModel, useRecordingSnapshot, useSpeechModelInstalled } from '../state/stores';
import { sleepGapNotes } from '../toasts/deviceNotices';
import { showToast } from '../toasts/toastStore';
import { ChaptersPanel } from './ChaptersPanel';
import { useFoundHighlight } from './foundHighlight';
import { CopyButton } from './CopyButton';
import { NotesTab } from './NotesTab';
import { ParticipantsPanel } from '../participants/ParticipantsPanel';
import { SessionActionMenu, type PromptRow } from './SessionActionMenu';
import { durationSeconds, SessionHeader } from './SessionHeader';
import { NoVoicesCard } from './NoVoicesCard';
import type { JobMode } from './sessionJobs';
import { useSessionJobRunning } from './sessionJobs';
import { failedToast, repairToast, savedToast, sentToast } from './sessionResults';
import { SessionTagRow } from './SessionTagRow';
import { exportFileName } from './sessionText';
import { SummaryPanel } from './SummaryPanel';
import { TranscriptView } from './TranscriptView';
import { startPlayerWarmUp } from './playerWarmUp';
import { watchPlayStart } from './playerStallWatch';
import { mediaErrorText, usePlayback } from './usePlayback';
import { actionRefusal, FINALIZING_TEXT, sessionStateOf, type SessionAction } from './sessionState';
import { initialTab, useSessionData } from './useSessionData';

export type SessionTab = 'summary' | 'notes' | 'transcript' | 'participants' | 'chat';
const TABS: SessionTab[] = ['summary', 'notes', 'transcript', 'participants', 'chat'];

/** What "Regen. Transcript" does for a meeting that has only its audio. */
export const TRANSCRIBE_AUDIO_TEXT =
  'Tavik transcribes this meeting’s audio with the installed speech model and adds its transcript. The audio stays as it is.';

export interface SessionPageProps {
  sessionId: string;
  focus?: SessionFocus;
  onMetaChanged: () => void;
  onStartSummarize: (sessionId: string, title: string, mode: JobMode, promptId?: string | null) => void;
  isProcessing: boolean;
  onNavigateToProviders?: () => void;
  onDeleted: (sessionId: string) => void;
}

/** Everything about one meeting: header, tags, player and the five tabs. */
export function SessionPage(props: SessionPageProps) {
  const { sessionId, focus } = props;
  const { data, reload } = useSessionData(sessionId);
  const playback = usePlayback(sessionId);
  const provider = useProviderReadiness();
  const jobs = useAiJobs();
  const nerd = useNerdMode();
  const builtin = useBuiltinModel();
  const speechModelInstalled = useSpeechModelInstalled();
  const snapshot = useRecordingSnapshot();
  const phase = useFinalizePhase();
  const jobRunning = useSessionJobRunning(sessionId);
  const [tab, setTab] = useState<SessionTab>('summary');
  const [tabChosen, setTabChosen] = useState(false);
  const decidedFor = useRef<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState('');
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [hasChat, setHasChat] = useState(false);
  const [chatGeneration, setChatGeneration] = useState(0);
  const [deleting, setDeleting] = useState(false);
  const [prompts, setPrompts] = useState<PromptRow[]>([]);
  const audioRef = useRef<HTMLAudioElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  // Ends the player's warm-up run when the user plays or seeks first (playerWarmUp.ts).
  const endWarmUp = useRef<(() => void) | null>(null);
  // A press whose player stalled (playerStallWatch.ts): the watch, and where to go on once the
  // player has loaded again.
  const stopStallWatch = useRef<(() => void) | null>(null);
  const resumeAt = useRef<number | null>(null);
  useEffect(
    () => () => {
      endWarmUp.current?.();
      endWarmUp.current = null;
      stopStallWatch.current?.();
      stopStallWatch.current = null;
      resumeAt.current = null;
    },
    [playback.url, playback.generation],
  );

  const { view, meta, manifest, summary, chapters, speakers, summaryError, loadError } = data;
  const title = meta?.title ?? null;
  const titleOrId = title || sessionId;

  const summaryJob = !!aiJobFor(jobs, sessionId, 'summary');
  const chaptersJob = !!aiJobFor(jobs, sessionId, 'chapters');
  const summaryGate = jobs.length > 0 && !summaryJob;
  const chaptersGate = jobs.length > 0 && !chaptersJob;
  const busy = saving || props.isProcessing || jobRunning || summaryJob;
  const finalizing = isFinalizing(phase, sessionId);
  // Finished without a transcript, by a back end that does not say where the meeting stands:
  // its finalize status tells whether any audio was recorded.
  const storedMd = view && typeof view.transcript_md === 'string' ? view.transcript_md : '';
  const finished = typeof manifest.finalized_at_unix_seconds === 'number';
  const said = view?.state;
  const finishedBare = !!view && storedMd.trim() === '' && finished && !finalizing && !jobRunning && said === undefined;
  const noAudioStatus = useNoAudioRecorded(sessionId, finishedBare);
  // Where the meeting stands, and so what its page offers (sessionState.ts).
  const followed = phase.kind === 'finalizing' || phase.kind === 'needs-labels' ? phase : null;
  const state = sessionStateOf({
    said,
    recordingHere: !!snapshot && snapshot.session_id === sessionId,
    phase: followed && followed.sessionId === sessionId ? followed.kind : null,
    finalized: finished,
    hasTranscript: storedMd.trim() !== '',
    noAudio: noAudioStatus,
  });
  const refusal = (action: SessionAction) => actionRefusal(state, action);
  const noAudio = state === 'no-audio';

  useEffect(() => {
    BackendApi.listPrompts().then(
      (rows: PromptRow[] | null) => setPrompts(rows ?? []),
      () => {},
    );
  }, []);

  useEffect(() => {
    let live = true;
    setHasChat(false);
    BackendApi.liveChatLoad(sessionId).then(
      (thread: { messages?: unknown[] } | null) => live && setHasChat((thread?.messages?.length ?? 0) > 0),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [sessionId]);

  // The search focus picks the tab and keeps the words and the position to show.
  useEffect(() => {
    if (!focus) return;
    setTabChosen(true);
    if (focus.tab) setTab(focus.tab);
  }, [focus]);

  // The first tab, once the page knows enough to choose it.
  useEffect(() => {
    if (decidedFor.current === sessionId || tabChosen || focus) return;
    if (!view || provider.state === 'loading' || speakers === null) return;
    decidedFor.current = sessionId;
    setTab(initialTab(speakers, summary, provider.state));
  }, [sessionId, view, provider.state, speakers, summary, tabChosen, focus]);

  useEffect(() => {
    const onShowSummary = (event: Event) => {
      const detail = (event as CustomEvent<{ sessionId?: string }>).detail;
      if (detail?.sessionId !== sessionId) return;
      setTab('summary');
      setTabChosen(true);
    };
    window.addEventListener('tavik:show-summary', onShowSummary);
    return () => window.removeEventListener('tavik:show-summary', onShowSummary);
  }, [sessionId]);

  // The final audio appears when the finalize ends (here, or in a recovery at launch, which
  // sends no progress): the page then gets its player without being opened again. A player
  // that exists already plays the same file and is left alone, so a press on Play is never
  // lost to a rebuilt player.
  const ensurePlayer = playback.ensure;
  useBackendEvent<{ stage?: string }>(`tavik://session/${sessionId}/progress`, (payload) => {
    if (payload?.stage === 'done') ensurePlayer();
  });
  useEffect(
    () =>
      onLibraryChanged((change) => {
        if (change.session_id === sessionId || change.session_id === '') ensurePlayer();
      }),
    [sessionId, ensurePlayer],
  );
  const finishedHere = phase.kind === 'done' && phase.sessionId === sessionId;
  useEffect(() => {
    if (finishedHere) ensurePlayer();
  }, [finishedHere, ensurePlayer]);

  // A job of this session that ended brings new records.
  const sessionJobCount = jobs.filter((job) => job.session_id === sessionId).length;
  const lastJobCount = useRef(sessionJobCount);
  useEffect(() => {
    if (sessionJobCount < lastJobCount.current) reload();
    lastJobCount.current = sessionJobCount;
  }, [sessionJobCount, reload]);

  // A search hit in the summary or its action items: the block that holds the words is shown
  // and marked once the summary is on screen.
  useFoundHighlight(bodyRef, focus?.query ?? null, tab === 'summary' && !editing && !!view && !!meta, summary?.markdown);

  // The seek position of a search hit, once the player has its address.
  useEffect(() => {
    const audio = audioRef.current;
    if (!audio || typeof focus?.seekMs !== 'number') return;
    const seek = () => {
      audio.currentTime = (focus.seekMs as number) / 1000;
    };
    seek();
    audio.addEventListener('loadedmetadata', seek);
    return () => audio.removeEventListener('loadedmetadata', seek);
  }, [focus, playback.url, playback.generation]);

  if (loadError) return <p className="meta meta--danger summary-pane__error">Failed to load: {loadError}</p>;
  if (!view || !meta) return <p className="meta summary-pane__loading">Loading…</p>;

  const afterMetaChange = () => {
    reload();
    props.onMetaChanged();
  };
  const fail = (error: unknown) => setMessage(errorText(error));
  const seek = playback.url
    ? (seconds: number) => {
        const audio = audioRef.current;
        if (!audio) return;
        endWarmUp.current?.();
        endWarmUp.current = null;
        resumeAt.current = null;
        audio.currentTime = seconds;
        audio.play().catch(() => {});
        stopStallWatch.current?.();
        stopStallWatch.current = watchPlayStart(audio, seconds, () => {
          resumeAt.current = seconds;
          audio.load();
        });
      }
    : undefined;
  const startJob = (mode: JobMode, promptId?: string | null) => {
    setMessage(null);
    props.onStartSummarize(sessionId, titleOrId, mode, promptId ?? null);
  };
  const transcriptMd = typeof view.transcript_md === 'string' ? view.transcript_md : null;
  const hasTranscript = !!transcriptMd && transcriptMd.trim() !== '';
  // Finished without a transcript: Tavik kept only the meeting's audio.
  const audioOnly = state === 'audio-only' && !hasTranscript && !jobRunning;
  const unfinished = state === 'awaiting-recovery' || state === 'unfinished' ? state : null;
  // A meeting without audio has no voices to group and no transcript to chat about.
  const tabs = noAudio ? TABS.filter((name) => name !== 'chat' || hasChat) : TABS;
  const sides: Record<string, string> = {};
  for (const speaker of speakers ?? []) if (speaker.side) sides[speaker.display_name] = speaker.side;

  const saveEdit = () => {
    setSaving(true);
    setMessage(null);
    BackendApi.summarySaveEdit(sessionId, editText)
      .then(() => {
        reload();
        setEditing(false);
      }, fail)
      .finally(() => setSaving(false));
  };

  const exportMd = async () => {
    try {
      const markdown = (await BackendApi.sessionExportMd(sessionId)) as string;
      const path = await BackendApi.saveTextFile(
        { title: 'Export meeting', defaultFileName: exportFileName(titleOrId, 'md'), filterName: 'Markdown', extensions: ['md'] },
        markdown,
      );
      const saved = savedToast(`export:${sessionId}`, path);
      if (saved) showToast(saved);
    } catch (error) {
      console.error('export .md failed', error);
      void showNotice("Couldn't save", errorMessage(error));
    }
  };
  const exportAudio = async (format: 'opus' | 'wav') => {
    try {
      const path = await BackendApi.exportSessionAudio(sessionId, format, exportFileName(titleOrId, format));
      const saved = savedToast(`export:${sessionId}`, path);
      if (saved) showToast(saved);
    } catch (error) {
      console.error('export audio failed', error);
      void showNotice("Couldn't save", errorMessage(error));
    }
  };
  const cutHint = (split: boolean) =>
    void showNotice(
      split ? 'Split into a new meeting' : 'Delete from a point',
      <>
        <p>
          Open the Transcript tab, scroll to where the meeting should {split ? 'split' : 'end'}, then right-click that line and
          choose {split ? '“Split into new meeting”' : '“Delete from here”'}.
        </p>
        <p>That line and everything before it is kept.</p>
      </>,
    );

  const copyButton =
    tab === 'summary' && summary ? (
      <CopyButton kind="summary" text={summary.markdown ?? ''} />
    ) : tab === 'transcript' && transcriptMd ? (
      <CopyButton kind="transcript" text={transcriptMd} />
    ) : null;

  const menu = (
    <SessionActionMenu
      hasSummary={!!summary}
      busy={busy}
      gated={summaryGate}
      state={state}
      speechModelInstalled={speechModelInstalled}
      provider={provider}
      prompts={prompts}
      sentIntegrationIds={meta.sent_integration_ids ?? []}
      onEditSummary={() => {
        setEditText(summary?.markdown ?? '');
        setEditing(true);
        setTab('summary');
      }}
      onRegenSummary={(promptId) => {
        void (async () => {
          if (summary?.user_edited) {
            const yes = await askConfirm({
              title: 'Regenerate summary?',
              body: 'This will overwrite your hand-edited summary.',
              confirmLabel: 'Regenerate',
              danger: true,
            });
            if (!yes) return;
          }
          startJob('regen-summary', promptId);
        })();
      }}
      onRegenTranscript={() => {
        // A meeting that has only its audio has no transcript to overwrite: it is transcribed.
        void askConfirm(
          hasTranscript
            ? { title: 'Regenerate transcript?', body: 'This will overwrite the existing transcript and re-run dedup.', confirmLabel: 'Regenerate', danger: true }
            : { title: 'Transcribe this meeting?', body: TRANSCRIBE_AUDIO_TEXT, confirmLabel: 'Transcribe' },
        ).then((yes) => yes && startJob('regen-transcript'));
      }}
      onPolish={() => {
        void askConfirm({
          title: 'Polish transcript?',
          body: 'Sends the transcript to your AI provider to clean up punctuation/casing and redact secrets, then overwrites the transcript text.',
          confirmLabel: 'Polish',
        }).then((yes) => yes && startJob('polish-transcript'));
      }}
      onRepair={() => {
        setMessage(null);
        BackendApi.repairSession(sessionId).then(
          (count: number) => {
            reload();
            showToast(repairToast(`repair:${sessionId}`, count));
          },
          (error: unknown) => showToast(failedToast(`repair:${sessionId}`, 'Repair failed', errorText(error))),
        );
      }}
      onSplitHint={() => cutHint(true)}
      onDeleteFromHint={() => cutHint(false)}
      onExportMd={() => void exportMd()}
      onExportAudio={playback.url ? (format) => void exportAudio(format) : undefined}
      onSendTo={(integrationId, name) => {
        setMessage(null);
        BackendApi.integrationPush(sessionId, integrationId).then(
          () => {
            reload();
            showToast(sentToast(`send:${sessionId}`, name));
          },
          (error: unknown) => showToast(failedToast(`send:${sessionId}`, `Couldn't send to ${name}`, errorText(error))),
        );
      }}
      onDeleteRecording={() => setDeleting(true)}
      onDeleteChat={
        hasChat
          ? () => {
              void askConfirm({
                title: 'Delete this chat?',
                body: 'The in-call chat for this meeting will be permanently deleted. The recording, transcript, and summary are kept.',
                confirmLabel: 'Delete',
                danger: true,
              }).then((yes) => {
                if (!yes) return;
                setMessage(null);
                BackendApi.liveChatDelete(sessionId).then(() => {
                  setHasChat(false);
                  setChatGeneration((n) => n + 1);
                }, fail);
              });
            }
          : undefined
      }
    />
  );

  return (
    <div className="session-page" data-session={sessionId}>
      <SessionHeader
        manifest={manifest}
        title={title}
        hasSummary={!!summary}
        noAudio={noAudio}
        onSaveTitle={(next) => BackendApi.sessionMetaUpdate({ session_id: sessionId, title: next }).then(afterMetaChange, fail)}
        onSaveDate={(seconds) =>
          BackendApi.sessionMetaUpdate({ session_id: sessionId, created_at_unix_seconds: seconds }).then(afterMetaChange, fail)
        }
        trailing={
          <>
            {copyButton}
            {menu}
          </>
        }
      />
      {sleepGapNotes(manifest.recording_segments ?? []).map((note) => (
        <p key={note} className="page-notice">
          {note}
        </p>
      ))}
      <SessionTagRow sessionId={sessionId} meta={meta} onTagsChanged={afterMetaChange} onReload={reload} onMessage={setMessage} />
      {playback.url || playback.error ? (
        <div className="session-player">
          {playback.url ? (
            <audio
              key={playback.generation}
              ref={audioRef}
              controls
              preload="auto"
              src={playback.url}
              onLoadedData={(event) => {
                const audio = event.currentTarget;
                endWarmUp.current?.();
                endWarmUp.current = null;
                const at = resumeAt.current;
                resumeAt.current = null;
                if (at === null) {
                  endWarmUp.current = startPlayerWarmUp(audio);
                  return;
                }
                // Loaded again after a stalled press: on from where the user asked.
                audio.currentTime = at;
                audio.play().catch(() => {});
              }}
              onError={(event) => {
                const error = event.currentTarget.error;
                if (!error) return;
                const text = mediaErrorText(error.code, error.message);
                console.error('audio load failed', { session: sessionId, url: playback.url, code: error.code, message: error.message });
                playback.setError(text);
              }}
            />
          ) : null}
          {playback.error ? (
            <span className="meta meta--danger" title={playback.error}>
              can't play — {playback.error}
            </span>
          ) : null}
        </div>
      ) : null}
      <div className="detail-tabs" role="tablist">
        {tabs.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={tab === name}
            className={tab === name ? 'detail-tabs__tab detail-tabs__tab--on' : 'detail-tabs__tab'}
            onClick={() => {
              setTab(name);
              setTabChosen(true);
            }}
          >
            {name}
          </button>
        ))}
      </div>
      <div className="detail-body" ref={bodyRef}>
        {tab === 'summary' ? (
          <SummaryPanel
            summary={summary}
            editing={editing}
            editText={editText}
            onEditText={setEditText}
            onStartEdit={() => {
              setEditText(summary?.markdown ?? '');
              setEditing(true);
            }}
            onCancelEdit={() => setEditing(false)}
            onSaveEdit={saveEdit}
            onGenerate={() => startJob('regen-summary')}
            busy={busy}
            gated={summaryGate}
            message={message ?? (summaryError ? `The saved summary could not be read: ${summaryError}` : null)}
            provider={provider.state === 'loading' ? null : provider}
            onNavigateToProviders={props.onNavigateToProviders}
            nerd={nerd}
            builtinUnsupported={builtin?.model?.capability === 'unsupported'}
            audioOnly={audioOnly}
            noAudio={noAudio}
            speechModelInstalled={speechModelInstalled}
            editRefusal={refusal('editSummary')}
            generateRefusal={refusal('generateSummary')}
          />
        ) : null}
        {tab === 'notes' ? <NotesTab sessionId={sessionId} message={message} onMessage={setMessage} /> : null}
        {tab === 'transcript' ? (
          <>
            {noAudio ? null : (
              <ChaptersPanel
                chapters={chapters}
                sessionId={sessionId}
                onSeek={seek}
                onChanged={reload}
                disabled={busy}
                hasTranscript={hasTranscript}
                gated={chaptersGate}
                jobRunning={chaptersJob}
                provider={provider.state === 'loading' ? null : provider}
                onNavigateToProviders={props.onNavigateToProviders}
                nerd={nerd}
                builtinUnsupported={builtin?.model?.capability === 'unsupported'}
                refusal={refusal('extractChapters')}
              />
            )}
            <TranscriptView
              markdown={transcriptMd}
              sessionId={sessionId}
              onSeek={seek}
              finalizing={finalizing || jobRunning || state === 'finalizing'}
              unfinished={unfinished}
              noAudio={noAudio}
              noSoundCounted={unfinished !== null && durationSeconds(manifest) === 0}
              cutRefusal={refusal('splitSession')}
              focusQuery={focus?.query ?? null}
              focusSeekMs={focus?.seekMs ?? null}
              sides={sides}
              onCut={() => {
                reload();
                props.onMetaChanged();
                playback.fetch(false);
              }}
            />
          </>
        ) : null}
        {tab === 'participants' && noAudio ? (
          <NoVoicesCard invitees={meta?.attendees ?? []} />
        ) : null}
        {tab === 'participants' && !noAudio ? (
          <ParticipantsPanel
            sessionId={sessionId}
            title={title}
            diarizationUnavailable={manifest.diarization_unavailable === true}
            recordingKind={meta?.recording_kind ?? manifest.recording_kind ?? null}
            invitees={meta?.attendees ?? []}
            // A grouping rewrites the transcript's speakers: not beside this page's own job on the
            // meeting (a transcription again, a polish), which the back end refuses it beside.
            groupRefusal={refusal('groupVoices') ?? (jobRunning ? FINALIZING_TEXT : null)}
            onChanged={async () => {
              reload();
              props.onMetaChanged();
            }}
          />
        ) : null}
        {tab === 'chat' && tabs.includes('chat') ? (
          <MeetingChat
            key={`${sessionId}:${chatGeneration}`}
            sessionId={sessionId}
            live={false}
            onHasMessages={setHasChat}
            sendRefusal={refusal('chat')}
          />
        ) : null}
      </div>
      {nerd ? <p className="summary-pane__sid">{sessionId}</p> : null}
      {deleting ? (
        <ConfirmDialog
          title="Delete this recording?"
          body={
            <>
              <p>
                The audio, transcript, summary, notes, and tags for <strong>{titleOrId}</strong> will be permanently deleted.
              </p>
              <p>This can't be undone.</p>
            </>
          }
          confirmLabel="Delete"
          danger
          typedConfirm="DELETE"
          onCancel={() => setDeleting(false)}
          onConfirm={async () => {
            await BackendApi.deleteSession(sessionId);
            setDeleting(false);
            props.onDeleted(sessionId);
          }}
        />
      ) : null}
    </div>
  );
}
