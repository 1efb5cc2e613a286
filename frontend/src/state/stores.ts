import { useSyncExternalStore } from 'react';
import { BackendApi, type DownloadKind } from '../bridge/backendApi';
import { useBackendEvent } from '../bridge/events';
import { createEventStore } from './eventStore';

// The page-wide stores that follow one back-end record each. Views read them through the
// hooks below and never keep private copies.

export interface RecordingSnapshot {
  state: string;
  session_id: string | null;
  started_at_unix_seconds: number | null;
  recorded_ms: number;
  clock_running_since_unix_ms: number | null;
  live_mode_label: string | null;
  [field: string]: unknown;
}

export interface MachineSettingsValue {
  settings: Record<string, unknown>;
  machine: string;
}

export type Settings = Record<string, unknown>;

export interface DownloadPhase {
  state: 'queued' | 'downloading' | 'retrying' | 'failed';
  pct?: number;
  /** Downloading: bytes of the whole model in place, and its size when known. */
  received_bytes?: number;
  total_bytes?: number | null;
  /** Downloading: nothing has arrived for a while. */
  waiting_for_network?: boolean;
  /** Downloading: a file resumed after a break did not match its pin and comes again from its first byte. */
  fetching_again?: boolean;
  attempt?: number;
  of?: number;
  error?: string;
}

export interface DownloadQueueItem {
  id: string;
  kind: DownloadKind;
  indeterminate?: boolean;
  phase: DownloadPhase;
}

export interface BuiltinModelStatus {
  model?: { installed?: boolean; warming?: boolean; [field: string]: unknown } | null;
  provider?: { state: string; provider?: string | null; hint?: string | null } | null;
  [field: string]: unknown;
}

export interface DownloadFinished {
  id: string;
  kind: DownloadKind;
  outcome: string;
}

const SNAPSHOT_FIELDS = [
  'state',
  'session_id',
  'started_at_unix_seconds',
  'recorded_ms',
  'clock_running_since_unix_ms',
  'live_mode_label',
] as const;

/** Two snapshots are the same when they agree on the six fields the page reads. */
export function sameSnapshot(a: RecordingSnapshot | null, b: RecordingSnapshot | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return SNAPSHOT_FIELDS.every((field) => a[field] === b[field]);
}

export const recordingSnapshotStore = createEventStore<RecordingSnapshot | null>(
  'recording:snapshot',
  () => BackendApi.recordingSnapshot(),
  null,
  sameSnapshot,
);
export const machineSettingsStore = createEventStore<MachineSettingsValue | null>(
  'machine-settings:changed',
  () => BackendApi.machineSettings(),
  null,
);
export const settingsStore = createEventStore<Settings | null>('settings:changed', () => BackendApi.readSettings(), null);
export const asrModelsStore = createEventStore<unknown[] | null>('models:changed', () => BackendApi.listAsrModels(), null);
export const downloadQueueStore = createEventStore<DownloadQueueItem[]>(
  'download-queue:changed',
  () => BackendApi.downloadQueueStatus(),
  [],
);
export const builtinModelStore = createEventStore<BuiltinModelStatus | null>(
  'builtin-model:changed',
  () => BackendApi.builtinModelStatus(),
  null,
  Object.is,
  followProviderChoice,
);

// The built-in model's status names the chosen AI provider and whether it can run. A choice
// made without the status event (the first run's plan making the built-in model the
// provider, a patch of the machine settings) reaches the page as a machine settings change:
// the status is read again whenever the chosen provider changes there.
function followProviderChoice(): void {
  const chosen = () => {
    const settings = machineSettingsStore.get()?.settings;
    return settings ? { choice: settings.ai_provider ?? null } : null;
  };
  let seen = chosen();
  machineSettingsStore.subscribe(() => {
    const now = chosen();
    if (!now) return;
    if (seen && seen.choice !== now.choice) builtinModelStore.refresh().catch(() => {});
    seen = now;
  });
}

export function useMachineSettings(): Record<string, unknown> | null {
  return machineSettingsStore.use()?.settings ?? null;
}

export function useMachineId(): string {
  return machineSettingsStore.use()?.machine ?? '';
}

export function useSettings(): Settings | null {
  return settingsStore.use();
}

export function useAsrModels(): unknown[] | null {
  return asrModelsStore.use();
}

/** Whether any speech model is installed; null until the list has arrived. */
export function useSpeechModelInstalled(): boolean | null {
  const models = useAsrModels();
  if (!Array.isArray(models)) return null;
  return models.some((model) => (model as { installed?: unknown } | null)?.installed === true);
}

export function useDownloadQueue(): DownloadQueueItem[] {
  return downloadQueueStore.use() ?? [];
}

export function useDownloadItem(id: string): DownloadQueueItem | undefined {
  return useDownloadQueue().find((item) => item.id === id);
}

export function useBuiltinModel(): BuiltinModelStatus | null {
  return builtinModelStore.use();
}

/** Nerd mode: the machine setting, false while absent or loading. */
export function useNerdMode(): boolean {
  return useMachineSettings()?.nerd_mode === true;
}

// The finished-session mark: a recording finished from this window stops showing as the
// current snapshot until the back end reports a snapshot for another session.
let finishedMark: string | null = null;
let watchingMark = false;
const filteredListeners = new Set<() => void>();

function notifyFiltered(): void {
  for (const listener of [...filteredListeners]) listener();
}

/** The snapshot, or null while its session carries the finished-session mark. */
export function filteredSnapshot(): RecordingSnapshot | null {
  const snapshot = recordingSnapshotStore.get();
  if (snapshot && finishedMark !== null && snapshot.session_id === finishedMark) return null;
  return snapshot;
}

/** Subscribes to the filtered snapshot; returns the operation that stops it. */
export function subscribeFilteredSnapshot(listener: () => void): () => void {
  filteredListeners.add(listener);
  const stop = recordingSnapshotStore.subscribe(listener);
  return () => {
    filteredListeners.delete(listener);
    stop();
  };
}

export function useRecordingSnapshot(): RecordingSnapshot | null {
  return useSyncExternalStore(subscribeFilteredSnapshot, filteredSnapshot, filteredSnapshot);
}

export function markSnapshotFinished(sessionId: string): void {
  if (!watchingMark) {
    watchingMark = true;
    recordingSnapshotStore.subscribe(() => {
      const snapshot = recordingSnapshotStore.get();
      if (finishedMark !== null && snapshot && snapshot.session_id !== finishedMark) finishedMark = null;
    });
  }
  if (recordingSnapshotStore.get()?.session_id !== sessionId) return;
  finishedMark = sessionId;
  notifyFiltered();
}

/** Whole seconds recorded, counting the running clock up to `nowMs` (never backwards). */
export function elapsedSeconds(snapshot: RecordingSnapshot | null, nowMs: number): number {
  if (!snapshot) return 0;
  const since = snapshot.clock_running_since_unix_ms;
  if (since === null || since === undefined) return Math.floor(snapshot.recorded_ms / 1000);
  return Math.floor((snapshot.recorded_ms + Math.max(0, nowMs - since)) / 1000);
}

/** Lays the patch over this machine's settings at once, then asks the back end to keep it. */
export async function patchMachineSettings(patch: Record<string, unknown>): Promise<void> {
  const current = machineSettingsStore.get();
  if (current) machineSettingsStore.set({ ...current, settings: { ...current.settings, ...patch } });
  try {
    await BackendApi.updateMachineSettings(patch);
  } catch (error) {
    // What was shown before the change comes back at once, so a control never keeps a value
    // that was not saved even when the stored settings cannot be read again either.
    if (current) machineSettingsStore.set(current);
    await machineSettingsStore.refresh().catch(() => {});
    throw error;
  }
}

/** Lays the patch over the profile settings at once, then asks the back end to keep it. */
export async function patchSettings(patch: Record<string, unknown>): Promise<void> {
  const current = settingsStore.get();
  if (current) settingsStore.set({ ...current, ...patch });
  try {
    await BackendApi.updateSettings(patch);
  } catch (error) {
    if (current) settingsStore.set(current);
    await settingsStore.refresh().catch(() => {});
    throw error;
  }
}

export const enqueueDownload = (kind: DownloadKind, id: string) => BackendApi.downloadQueueEnqueue(kind, id);
export const cancelDownload = (id: string) => BackendApi.downloadQueueCancel(id);
export const retryDownload = (id: string) => BackendApi.downloadQueueRetry(id);

/** Calls `handler` with each `download:finished` payload while the component is mounted. */
export function useDownloadFinished(handler: (payload: DownloadFinished) => void): void {
  useBackendEvent<DownloadFinished>('download:finished', handler);
}
