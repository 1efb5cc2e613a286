import { useSyncExternalStore } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { listenEvent } from '../bridge/events';
import { formatBytes } from '../state/format';
import { plural } from './saving';

// The audio-clearing job outlives the Storage section: leaving Settings and coming back shows
// the same progress and, after it ends, its message.

export interface ClearProgress {
  done: number;
  total: number;
  current: string;
}

export interface ClearJobState {
  kind: 'delete' | null;
  progress: ClearProgress | null;
  message: string | null;
}

let state: ClearJobState = { kind: null, progress: null, message: null };
const listeners = new Set<() => void>();

function set(next: ClearJobState): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

export function clearJobState(): ClearJobState {
  return state;
}

export function subscribeClearJob(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useClearJob(): ClearJobState {
  return useSyncExternalStore(subscribeClearJob, clearJobState, clearJobState);
}

export function clearedText(answer: { deleted_sessions?: number; freed_bytes?: number } | null): string {
  const n = answer?.deleted_sessions ?? 0;
  return `Cleared audio from ${plural(n, 'session')} — freed ${formatBytes(answer?.freed_bytes ?? 0)}. Transcripts, summaries and notes were kept.`;
}

/** Clears the raw audio of the sessions that no longer need it; ignored while a job runs. */
export async function runClearAudio(): Promise<void> {
  if (state.kind !== null) return;
  set({ kind: 'delete', progress: { done: 0, total: 0, current: '' }, message: null });
  const stop = await listenEvent('tavik://recordings/delete_progress', (payload) => {
    const p = payload as Partial<ClearProgress> | null;
    set({ ...state, progress: { done: p?.done ?? 0, total: p?.total ?? 0, current: p?.current ?? '' } });
  }).catch(() => null);
  let message: string;
  try {
    message = clearedText(await BackendApi.recordingsDeleteAll());
  } catch (failure) {
    message = errorText(failure);
  } finally {
    stop?.();
  }
  set({ kind: null, progress: null, message });
}
