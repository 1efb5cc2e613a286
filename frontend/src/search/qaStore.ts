import { useSyncExternalStore } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';

export type QaStatus = 'idle' | 'asking' | 'done' | 'error' | 'cancelled';

export interface Citation {
  session_id: string;
  session_title: string;
  created_at_unix_seconds?: number | null;
  start_ms?: number | null;
  excerpt: string;
  score: number;
}

export interface QaAnswer {
  answer: string;
  citations: Citation[];
  indexed_sessions: number;
  total_chunks: number;
}

export interface QaState {
  status: QaStatus;
  query: string | null;
  answer: QaAnswer | null;
  error: string | null;
  partial: string;
}

const IDLE: QaState = { status: 'idle', query: null, answer: null, error: null, partial: '' };

// One question at a time for the whole page: it keeps running while the user is elsewhere.
// The generation identifies the current question; pieces of older ones are ignored.
let state: QaState = IDLE;
let generation = 0;
const listeners = new Set<() => void>();

function set(next: QaState): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

export function qaState(): QaState {
  return state;
}

export function askQuestion(text: string): void {
  const query = text.trim();
  if (query === '' || state.status === 'asking') return;
  generation += 1;
  const mine = generation;
  set({ status: 'asking', query, answer: null, error: null, partial: '' });
  BackendApi.qaAskStream(query, (fragment) => {
    if (mine === generation) set({ ...state, partial: state.partial + fragment });
  }).then(
    (answer) => {
      if (mine === generation) set({ status: 'done', query, answer: answer as QaAnswer, error: null, partial: '' });
    },
    (failure: unknown) => {
      if (mine === generation) set({ status: 'error', query, answer: null, error: errorText(failure), partial: '' });
    },
  );
}

export function cancelQuestion(): void {
  if (state.status !== 'asking') return;
  generation += 1;
  set({ status: 'cancelled', query: state.query, answer: null, error: null, partial: '' });
}

export function resetQuestion(): void {
  generation += 1;
  set(IDLE);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useQa(): QaState {
  return useSyncExternalStore(subscribe, () => state, () => state);
}
