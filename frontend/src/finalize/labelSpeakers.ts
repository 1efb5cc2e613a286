import { useSyncExternalStore } from 'react';

export interface LabelSpeakersState {
  open: boolean;
  sessionId: string | null;
  title: string | null;
}

let state: LabelSpeakersState = { open: false, sessionId: null, title: null };
const listeners = new Set<() => void>();

function set(next: LabelSpeakersState): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

export function openLabelSpeakers(sessionId: string, title: string | null): void {
  set({ open: true, sessionId, title });
}

export function closeLabelSpeakers(): void {
  set({ open: false, sessionId: null, title: null });
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useLabelSpeakers(): LabelSpeakersState {
  return useSyncExternalStore(subscribe, () => state, () => state);
}
