import { useEffect, useRef } from 'react';
import { useBackendEvent } from '../bridge/events';
import { requestFinish } from '../record/finishSlot';
import { addLiveNote } from '../record/liveTranscript';
import {
  audioWarningToast,
  sleepPauseSentence,
  sleptToast,
  WRITE_FAILED_TOAST,
  type AudioWarning,
  type SleptPayload,
} from '../toasts/deviceNotices';
import { filteredSnapshot, useRecordingSnapshot } from '../state/stores';
import {
  armImportWait,
  cancelImportWaits,
  isPhoneImportActive,
  syncGatedToast,
  syncRefusedToast,
  trackPhoneImport,
  withdrawPhoneImport,
  type SyncGatedPayload,
  type SyncImportPayload,
  type SyncRefusedPayload,
} from '../toasts/phoneImports';
import { dismissToast, showToast, type Toast } from '../toasts/toastStore';
import type { Route } from './routes';

const MIC_SILENT = 'mic-silent';
const SUPPRESSING_WARNINGS = ['mic-retrying', 'mic-dead-air', 'mic-held-by-call'];
/**
 * Toasts about live capture that lose their meaning once the recording pauses or ends: the
 * failed-reconnect ones too, whose advice is to pause and resume.
 */
const LIVE_MIC_TOASTS = [
  MIC_SILENT,
  'audio-mic-very-quiet',
  'audio-mic-retrying',
  'audio-system-lost',
  'audio-reconnect-Mic',
  'audio-reconnect-System',
];

export interface RootEventHooks {
  navigate: (route: Route) => void;
  showWords: (words: string[]) => void;
  startProcessing: (sessionId: string, title: string) => void;
  /** Shows a session in the library with its summary (a phone's recording that arrived). */
  showSummary: (sessionId: string) => void;
}

/** The back-end events the page root handles for as long as it is mounted, whatever the phase. */
export function useRootEvents(hooks: RootEventHooks): void {
  const latest = useRef(hooks);
  latest.current = hooks;
  // True while an audio warning already explains a silent microphone.
  const micSilentSuppressed = useRef(false);

  useBackendEvent('recording:mic-silent', () => {
    if (micSilentSuppressed.current) return;
    showToast({
      id: MIC_SILENT,
      severity: 'warning',
      title: 'Your mic isn’t being recorded',
      body: 'No microphone signal detected. Another app may be using the mic. Stop and restart this recording — or start Tavik before joining the call.',
    });
  });

  useBackendEvent<AudioWarning | null>('audio-warning', (payload) => {
    const kind = payload?.kind ?? '';
    if (SUPPRESSING_WARNINGS.includes(kind)) {
      micSilentSuppressed.current = true;
      dismissToast(MIC_SILENT, false);
    } else if (kind === 'mic-recovered') {
      micSilentSuppressed.current = false;
      dismissToast(MIC_SILENT, false);
    }
    const toast = audioWarningToast(payload);
    if (toast) showToast(toast);
  });

  useBackendEvent<SleptPayload | null>('recording:slept', (payload) => {
    if (!payload) return;
    showToast(sleptToast(payload));
    if (payload.session_id) {
      addLiveNote(payload.session_id, sleepPauseSentence(payload.paused_at_unix_seconds, payload.resumed_at_unix_seconds));
    }
  });

  // Recordings handed over by paired phones: one notice per device.
  const open = (sessionId: string) => latest.current.showSummary(sessionId);
  const showDeviceToast = (deviceId: string, toast: Toast | null) => {
    if (toast) showToast(toast);
    else dismissToast(`sync-import-${deviceId}`, false);
  };
  useBackendEvent<SyncImportPayload | null>('sync:import', (payload) => {
    if (!payload) return;
    armImportWait(payload);
    const toast = trackPhoneImport(payload, open);
    if (toast) showToast(toast);
  });
  useBackendEvent<{ device_id: string; session: string } | null>('sync:withdrawn', (payload) => {
    if (!payload || !isPhoneImportActive(payload.device_id, payload.session)) return;
    showDeviceToast(payload.device_id, withdrawPhoneImport(payload.device_id, payload.session, open));
  });
  useBackendEvent<SyncRefusedPayload | null>('sync:refused', (payload) => {
    if (!payload) return;
    showDeviceToast(payload.device_id, withdrawPhoneImport(payload.device_id, payload.session, open));
    showToast(syncRefusedToast(payload));
  });
  useBackendEvent<SyncGatedPayload | null>('sync:gated', (payload) => {
    if (payload) showToast(syncGatedToast(payload));
  });
  useEffect(() => cancelImportWaits, []);

  useBackendEvent('tavik://recording/finish', () => {
    const sessionId = filteredSnapshot()?.session_id;
    if (sessionId) requestFinish(sessionId, (id, title) => latest.current.startProcessing(id, title));
  });

  useBackendEvent('hotkey:started', () => latest.current.navigate({ name: 'recording' }));

  useBackendEvent<string[]>('encryption:words_ready', (words) => {
    latest.current.showWords(Array.isArray(words) ? words : []);
  });

  useBackendEvent('hotkey:no-mic', () => {
    latest.current.navigate({ name: 'recording' });
    showToast({
      id: 'hotkey-no-mic',
      severity: 'warning',
      title: 'No microphone found',
      body: 'Plug one in, then pick it here to start recording.',
      autoDismissMs: 12_000,
    });
  });

  useBackendEvent<unknown>('hotkey:start-failed', (payload) => {
    showToast({
      id: 'hotkey-start-failed',
      severity: 'warning',
      title: 'Recording did not start',
      body: String(payload ?? ''),
      autoDismissMs: 12_000,
    });
  });

  // Pausing or ending the recording ends what its live microphone warnings said.
  const state = useRecordingSnapshot()?.state ?? null;
  useEffect(() => {
    // The write failure paused the recording and stays said while it is paused.
    if (state !== 'paused') dismissToast(WRITE_FAILED_TOAST, false);
    if (state !== 'paused' && state !== 'stopped' && state !== null) return;
    micSilentSuppressed.current = false;
    for (const id of LIVE_MIC_TOASTS) dismissToast(id, false);
  }, [state]);
}
