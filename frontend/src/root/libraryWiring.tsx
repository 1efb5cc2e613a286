import { BackendApi } from '../bridge/backendApi';
import { copyText } from '../bridge/clipboard';
import { trackFinalize, useFinalizePhase } from '../finalize/finalizeTracker';
import { LabelSpeakersModal } from '../finalize/LabelSpeakersModal';
import { SessionStatusToast } from '../finalize/SessionStatusToast';
import { LibraryView } from '../library/LibraryView';
import { resumeFinalize, runSessionJob, type JobMode } from '../session/sessionJobs';
import { copiedText } from '../session/sessionText';
import { markSnapshotFinished } from '../state/stores';
import type { ViewWiring } from './views';

// How the page root hands meetings to the library, the session page, the finalize tracker and
// the background-job runner.

/** A finished recording: its snapshot is marked, its finalize followed, its cascade run. */
export function startFinalizeFlow(sessionId: string, title: string): void {
  markSnapshotFinished(sessionId);
  trackFinalize(sessionId, title || null);
  void runSessionJob(sessionId, 'cascade');
}

/** Starts a session's background job; the cascade is followed by the finalize tracker first. */
export function startSessionJob(sessionId: string, title: string, mode: JobMode, promptId?: string | null): void {
  if (mode === 'cascade') {
    trackFinalize(sessionId, title || null);
    void runSessionJob(sessionId, 'cascade', true, promptId ?? null);
    return;
  }
  void runSessionJob(sessionId, mode, false, promptId ?? null);
}

/** The library route with the selection kept in the route record. */
export function LibraryRoute({ wiring }: { wiring: ViewWiring }) {
  const phase = useFinalizePhase();
  const processing = phase.kind === 'finalizing' ? [phase.sessionId] : [];
  return (
    <LibraryView
      selectedSessionId={wiring.route.sessionId ?? null}
      recordingSessionId={wiring.activeSessionId}
      focus={wiring.route.focus}
      onSelect={(sessionId) => wiring.navigate(sessionId ? { name: 'library', sessionId } : { name: 'library' })}
      onStartRecording={() => wiring.startRecording()}
      onStartSummarize={startSessionJob}
      processingSessionIds={processing}
      onNavigateToProviders={wiring.goProviders}
      onEnterRecoveryKey={wiring.enterRecoveryKey}
    />
  );
}

/** Copies a meeting's transcript with the prompt header, for pasting into any assistant. */
function copyTranscriptPrompt(sessionId: string): void {
  BackendApi.readSession(sessionId).then(
    (view: { transcript_md?: string | null } | null) => copyText(copiedText('transcript', view?.transcript_md ?? '', false)),
    () => {},
  );
}

export interface SessionOverlaysProps {
  routeName: string;
  openRecording: () => void;
  openSession: (sessionId: string) => void;
  showSummary: (sessionId: string) => void;
  goProviders: () => void;
}

/** The session-status toast and the label-speakers dialog of the main window. */
export function SessionOverlays(props: SessionOverlaysProps) {
  return (
    <>
      <SessionStatusToast
        openRecording={props.openRecording}
        recordViewOnScreen={props.routeName === 'recording'}
        openSession={props.showSummary}
        resume={(sessionId, title) => {
          trackFinalize(sessionId, title);
          void resumeFinalize(sessionId);
        }}
        copyPrompt={copyTranscriptPrompt}
        wantAi={props.goProviders}
      />
      <LabelSpeakersModal />
    </>
  );
}
