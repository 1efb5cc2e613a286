import { useCallback, useEffect, useRef, useState } from 'react';
import { openLink } from '../bridge/openLink';
import { startCssThemeSync } from '../appearance/cssTheme';
import { startZoomSync } from '../appearance/zoom';
import { BackendApi } from '../bridge/backendApi';
import { ConfirmHost } from '../confirm/confirmService';
import { FindBar } from '../furniture/FindBar';
import { AgreementScreen } from '../gate/AgreementScreen';
import { ConsentScreen } from '../gate/ConsentScreen';
import { useNerdMode, viewRedirect } from '../gates/featureGates';
import { patchSettings, useRecordingSnapshot, useSettings } from '../state/stores';
import { DownloadToasts } from '../toasts/DownloadToasts';
import { ToastStack } from '../toasts/ToastStack';
import { refreshContentKeyState } from '../vault/contentKeyState';
import { RecoveryEntryScreen } from '../vault/RecoveryEntryScreen';
import { RecoveryKeyDialog } from '../vault/RecoveryKeyDialog';
import { UnlockScreen } from '../vault/UnlockScreen';
import { SetupWizard } from '../wizard/SetupWizard';
import { Banners, IGNORED_UPDATE_KEY, type UpdateOffer } from './Banners';
import { ClosePrompt } from './ClosePrompt';
import { ReminderScheduler } from '../reminder/ReminderScheduler';
import { WorkflowRunToasts } from '../history/WorkflowRunToasts';
import { DiarizeToasts, useDiarizeRuns } from './DiarizeToasts';
import { confirmLeave } from './leaveGuard';
import { QaToast } from '../search/QaToast';
import { decidePhase, localeUsesHour12, type Phase } from './phase';
import { Rail } from './Rail';
import { INITIAL_ROUTE, railOrder, type NavItem, type Route, type SessionFocus } from './routes';
import { HELP_PATH, siteUrl } from './site';
import { useMainWork } from './useMainWork';
import { useRootEvents } from './useRootEvents';
import { SessionOverlays, startFinalizeFlow } from './libraryWiring';
import { RouteView, type ViewWiring } from './views';

interface WordsDialog {
  words: string[] | null;
}

function isActive(state: string | undefined): boolean {
  return state === 'recording' || state === 'paused';
}

/**
 * The main window's root. The close prompt sits outside the phase screens and the main frame,
 * so that no change between them mounts it again.
 */
export function AppRoot() {
  return (
    <>
      <ClosePrompt />
      <AppPhases />
    </>
  );
}

/**
 * Leads through agreement, consent, set-up, unlock and recovery, then shows the rail, the
 * banners and the current view with the page-wide overlays.
 */
function AppPhases() {
  const [phase, setPhase] = useState<Phase>('loading');
  const [route, setRoute] = useState<Route>(INITIAL_ROUTE);
  const [wordsDialog, setWordsDialogState] = useState<WordsDialog | null>(null);
  const [hasCalendar, setHasCalendar] = useState(false);
  const [updateOffer, setUpdateOffer] = useState<UpdateOffer | null>(null);
  const recoveryDismissed = useRef(false);
  const wordsDialogRef = useRef<WordsDialog | null>(null);
  const decision = useRef(0);

  const snapshot = useRecordingSnapshot();
  const activeSessionId = snapshot && isActive(snapshot.state) ? snapshot.session_id : null;
  const activeRef = useRef(activeSessionId);
  activeRef.current = activeSessionId;
  const nerd = useNerdMode();
  const settings = useSettings();
  const order = railOrder(settings?.nav_order);

  const setWordsDialog = useCallback((value: WordsDialog | null) => {
    wordsDialogRef.current = value;
    setWordsDialogState(value);
  }, []);

  // The phase changes only when a decision ends, and only the latest decision counts.
  const decide = useCallback(async () => {
    const mine = ++decision.current;
    try {
      const result = await decidePhase(recoveryDismissed.current, wordsDialogRef.current !== null);
      if (mine !== decision.current) return;
      if (result.openWordsDialog) setWordsDialog({ words: null });
      setPhase(result.phase);
    } catch (error) {
      console.error('start-up check failed:', error);
    }
  }, [setWordsDialog]);

  useEffect(() => {
    void decide();
    startZoomSync();
    startCssThemeSync();
    BackendApi.setClockHour12(localeUsesHour12()).catch(() => {});
  }, [decide]);

  const navigate = useCallback((next: Route) => setRoute(next), []);

  const showSession = useCallback((sessionId: string, focus?: SessionFocus) => {
    if (activeRef.current !== null && activeRef.current === sessionId) setRoute({ name: 'recording' });
    else setRoute({ name: 'library', sessionId, focus });
  }, []);

  // Every page navigation asks the leave guard first, as the rail does.
  const openSession = useCallback(
    (sessionId: string, focus?: SessionFocus) => {
      void confirmLeave().then((yes) => yes && showSession(sessionId, focus));
    },
    [showSession],
  );

  const showSummary = useCallback(
    (sessionId: string) => {
      void confirmLeave().then((yes) => {
        if (!yes) return;
        showSession(sessionId);
        window.dispatchEvent(new CustomEvent('tavik:show-summary', { detail: { sessionId } }));
      });
    },
    [showSession],
  );

  // A finished recording opens in the library while its finalize runs and is followed.
  const startProcessing = useCallback((sessionId: string, title: string) => {
    setRoute({ name: 'library', sessionId });
    startFinalizeFlow(sessionId, title);
  }, []);

  const goProviders = useCallback(() => {
    void confirmLeave().then((yes) => yes && setRoute({ name: 'settings', section: 'Providers' }));
  }, []);
  const openRecording = useCallback(() => {
    void confirmLeave().then((yes) => yes && setRoute({ name: 'recording' }));
  }, []);
  const openSearch = useCallback(() => {
    void confirmLeave().then((yes) => yes && setRoute({ name: 'search' }));
  }, []);

  const enterRecoveryKey = useCallback(() => {
    recoveryDismissed.current = false;
    setPhase('recovery');
  }, []);

  useRootEvents({ navigate, showWords: (words) => setWordsDialog({ words }), startProcessing, showSummary });

  const refreshHasCalendar = useMainWork(phase === 'main', {
    onRecordingActive: () => setRoute({ name: 'recording' }),
    setHasCalendar,
    setUpdateOffer,
  });
  useEffect(() => {
    if (phase !== 'main') setUpdateOffer(null);
  }, [phase]);

  // A running recording's session opens in the record view, not in the library.
  useEffect(() => {
    if (activeSessionId !== null && route.name === 'library' && route.sessionId === activeSessionId) {
      setRoute({ name: 'recording' });
    }
  }, [activeSessionId, route]);

  useEffect(() => {
    const redirect = viewRedirect(nerd, route.name);
    if (redirect) setRoute({ name: redirect });
  }, [nerd, route.name]);

  const diarizeRuns = useDiarizeRuns();

  const onItem = (item: NavItem) => {
    if (item.route === null) {
      openLink(siteUrl(HELP_PATH), 'the help pages');
      return;
    }
    const target = item.route;
    void confirmLeave().then((yes) => {
      if (yes) setRoute({ name: target });
    });
  };

  if (phase !== 'main') {
    let screen;
    switch (phase) {
      case 'eula':
        screen = <AgreementScreen onAccepted={() => void decide()} />;
        break;
      case 'consent':
        screen = <ConsentScreen onAccepted={() => void decide()} />;
        break;
      case 'welcome':
        screen = (
          <SetupWizard
            mode="first-run"
            onComplete={() => {
              BackendApi.onboardingFinish().catch(() => {});
              void decide();
            }}
          />
        );
        break;
      case 'unlock':
        screen = <UnlockScreen onUnlocked={() => void decide()} />;
        break;
      case 'recovery':
        screen = (
          <RecoveryEntryScreen
            onRestored={() => {
              void refreshContentKeyState().then(() => decide());
            }}
            onDismiss={() => {
              recoveryDismissed.current = true;
              void decide();
            }}
          />
        );
        break;
      default:
        screen = (
          <p className="meta" style={{ padding: 32 }}>
            Loading...
          </p>
        );
    }
    return (
      <>
        <div className="phase-screen" data-phase={phase}>
          {screen}
        </div>
        <ConfirmHost />
      </>
    );
  }

  const wiring: ViewWiring = {
    route,
    activeSessionId,
    navigate,
    openSession,
    showSummary,
    startProcessing,
    goProviders,
    enterRecoveryKey,
    vaultLocked: () => void decide(),
    calendarsChanged: refreshHasCalendar,
    startRecording: (seed) => setRoute(seed ? { name: 'recording', eventSeed: seed } : { name: 'recording' }),
  };

  return (
    <>
      <div
        className="app"
        data-phase="main"
        data-recording={snapshot && isActive(snapshot.state) ? snapshot.state : undefined}
      >
        {snapshot && isActive(snapshot.state) ? <div className="rec-edge" aria-hidden="true" /> : null}
        <Rail
          order={order}
          routeName={route.name}
          recordingState={snapshot && isActive(snapshot.state) ? snapshot.state : null}
          nerd={nerd}
          hasCalendar={hasCalendar}
          onItem={onItem}
          onSettings={() => {
            void confirmLeave().then((yes) => {
              if (yes) setRoute({ name: 'settings' });
            });
          }}
          onMini={() => {
            BackendApi.showMiniWindow().catch(() => {});
          }}
          onReorder={(next) => {
            patchSettings({ nav_order: next }).catch(() => {});
          }}
        />
        <main className="main">
          <Banners
            offer={updateOffer}
            goProviders={goProviders}
            onDismissOffer={() => {
              if (updateOffer) {
                try {
                  window.localStorage.setItem(IGNORED_UPDATE_KEY, updateOffer.latest);
                } catch {
                  // The offer is cleared for this run all the same.
                }
              }
              setUpdateOffer(null);
            }}
          />
          <div className={route.name === 'wizard' ? 'main__body main__body--scroll' : 'main__body'}>
            <RouteView wiring={wiring} />
          </div>
        </main>
      </div>
      {/* Overlays of the main frame. */}
      <QaToast openSearch={openSearch} />
      <SessionOverlays routeName={route.name} openRecording={openRecording} openSession={openSession} showSummary={showSummary} goProviders={goProviders} />
      <WorkflowRunToasts openHistory={() => setRoute({ name: 'history' })} />
      <ToastStack />
      <ConfirmHost />
      {wordsDialog ? <RecoveryKeyDialog words={wordsDialog.words} onClose={() => setWordsDialog(null)} /> : null}
      <DiarizeToasts diarizing={diarizeRuns.diarizing} recent={diarizeRuns.recent} showSummary={showSummary} />
      <DownloadToasts />
      <FindBar />
      <ReminderScheduler hasCalendar={hasCalendar} onStartRecording={(seed) => setRoute({ name: 'recording', eventSeed: seed })} />
    </>
  );
}
