import { useEffect, useRef, useState } from 'react';
import { actionAvailable } from '../bridge/availability';
import { BackendApi } from '../bridge/backendApi';
import { useProviderReadiness } from '../gates/featureGates';
import { runSessionJob, resumeFinalize } from '../session/sessionJobs';
import { currentToasts, dismissToast, showToast } from '../toasts/toastStore';
import { dismissPhase, trackFinalize, useFinalizePhase, type Phase } from './finalizeTracker';
import { openLabelSpeakers } from './labelSpeakers';
import { SESSION_STATUS_TOAST, statusToast, type Recovery } from './statusToast';

export interface SessionStatusToastProps {
  openRecording: () => void;
  recordViewOnScreen: boolean;
  openSession: (sessionId: string) => void;
  resume: (sessionId: string, title: string | null) => void;
  copyPrompt: (sessionId: string) => void;
  wantAi: () => void;
}

/** Lets the pipeline go on past the label gate and hides the phase that asked for labels. */
export function continueLater(sessionId: string, title: string | null): void {
  trackFinalize(sessionId, title);
  void resumeFinalize(sessionId);
  dismissPhase();
}

/** One toast that follows the recording and its finalize wherever the user is in the app. */
export function SessionStatusToast(props: SessionStatusToastProps) {
  const phase = useFinalizePhase();
  const ai = useProviderReadiness();
  const [recovery, setRecovery] = useState<{ sessionId: string; result: Recovery } | null>(null);

  const interruptedSession = phase.kind === 'interrupted' ? phase.sessionId : null;
  useEffect(() => {
    setRecovery(null);
    if (!interruptedSession) return;
    let live = true;
    BackendApi.finalizeRecovery(interruptedSession).then(
      (answer: Recovery | null) => {
        if (live && answer?.failed === true) setRecovery({ sessionId: interruptedSession, result: answer });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [phase, interruptedSession]);

  // The phase whose toast was last put up. A toast that went away (by itself or closed by
  // hand) does not come back for the same phase when only its surroundings change: a dialog
  // opening elsewhere, the AI readiness refreshing.
  const shownFor = useRef<Phase | null>(null);
  useEffect(() => {
    const toast = statusToast(phase, props.recordViewOnScreen, recovery?.result ?? null, ai, {
      openRecording: props.openRecording,
      openSession: props.openSession,
      resume: props.resume,
      copyPrompt: props.copyPrompt,
      wantAi: props.wantAi,
      // The dialog takes over from the toast, which would otherwise lie over it.
      labelSpeakers: (sessionId, title) => {
        dismissToast(SESSION_STATUS_TOAST, false);
        openLabelSpeakers(sessionId, title);
      },
      later: continueLater,
      retry: (sessionId) => {
        void BackendApi.retryFinalize(sessionId).catch(() => {});
      },
      rerun: (sessionId, title) => {
        trackFinalize(sessionId, title);
        void runSessionJob(sessionId, 'cascade', true);
      },
      keepAsIs: dismissPhase,
      generateSummary: actionAvailable('generateSummary')
        ? (sessionId) => void runSessionJob(sessionId, 'regen-summary', true)
        : undefined,
    });
    if (!toast) {
      shownFor.current = null;
      dismissToast(SESSION_STATUS_TOAST, false);
      return;
    }
    if (shownFor.current === phase && !currentToasts().some((t) => t.id === SESSION_STATUS_TOAST)) return;
    shownFor.current = phase;
    showToast(toast);
    // The actions read the latest props through the toast rebuilt on every change.
  }, [phase, recovery, ai, props]);

  return null;
}
