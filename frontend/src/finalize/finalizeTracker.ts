import { useSyncExternalStore } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { onLibraryChanged } from '../state/library';
import { filteredSnapshot, subscribeFilteredSnapshot, type RecordingSnapshot } from '../state/stores';

// Follows one recording from capture through the back end's finalize to the finished meeting:
// the recording snapshot while it runs, then a one-second poll of the session's finalize
// status. The page shows the phase as the session-status toast; the session page reads it to
// know that a session is still finishing.

export const FINALIZE_STAGES = [
  'finalizing',
  'echo-cancelling',
  'transcribing',
  'deduping',
  'diarizing',
  'awaiting-labels',
  'summarizing',
  'chaptering',
  'compressing',
  'done',
] as const;

export interface FinalizeStatus {
  stage: string;
  progress?: number | null;
  message?: string | null;
  updated_at_unix?: number | null;
}

export type Phase =
  | { kind: 'idle' }
  | { kind: 'hidden' }
  | { kind: 'recording'; snap: RecordingSnapshot }
  | { kind: 'finalizing'; sessionId: string; title: string | null; stage: string; progress: number }
  | { kind: 'needs-labels'; sessionId: string; title: string | null; clusters: number[] }
  // audioOnly: finished without a transcript, no speech model being installed. noAudio: finished
  // with nothing recorded (stopped or killed before its first audio reached the disk).
  | { kind: 'done'; sessionId: string; title: string | null; summary: { hadAi: boolean }; audioOnly?: true; noAudio?: true }
  | { kind: 'interrupted'; sessionId: string; title: string | null; lastStage: string }
  | { kind: 'failed'; sessionId: string; title: string | null; reason: string };

export const POLL_MS = 1000;
/** The message of a "done" status whose recording was finished without a transcript. */
export const AUDIO_ONLY_DONE = 'audio only';
/** The message of a "done" status whose recording holds no audio at all. */
export const NO_AUDIO_DONE = 'no audio was recorded';
export const STALE_AFTER_S = 300;

/** The cluster ids of an "awaiting-labels" message: the numbers of its JSON array. */
export function parseClusters(message: string | null | undefined): number[] {
  if (typeof message !== 'string') return [];
  try {
    const value: unknown = JSON.parse(message);
    return Array.isArray(value) ? value.filter((item): item is number => typeof item === 'number') : [];
  } catch {
    return [];
  }
}

/** The phase a status of session `sessionId` stands for. */
export function phaseOfStatus(sessionId: string, title: string | null, status: FinalizeStatus): Phase {
  switch (status.stage) {
    case 'error':
      return { kind: 'interrupted', sessionId, title, lastStage: 'finalizing' };
    case 'awaiting-labels':
      return { kind: 'needs-labels', sessionId, title, clusters: parseClusters(status.message) };
    case 'done':
      if (status.message === AUDIO_ONLY_DONE) return { kind: 'done', sessionId, title, summary: { hadAi: false }, audioOnly: true };
      if (status.message === NO_AUDIO_DONE) return { kind: 'done', sessionId, title, summary: { hadAi: false }, noAudio: true };
      return { kind: 'done', sessionId, title, summary: { hadAi: false } };
    default:
      return { kind: 'finalizing', sessionId, title, stage: status.stage, progress: Number(status.progress ?? 0) };
  }
}

function sessionOf(phase: Phase): string | null {
  if (phase.kind === 'idle' || phase.kind === 'hidden') return null;
  if (phase.kind === 'recording') return phase.snap.session_id;
  return phase.sessionId;
}

interface TrackerState {
  phase: Phase;
  dismissed: Set<string>;
}

let state: TrackerState = { phase: { kind: 'idle' }, dismissed: new Set() };
let tracked: { sessionId: string; title: string | null } | null = null;
let timer: ReturnType<typeof setInterval> | null = null;
const askedToTrack = new Set<string>();
const listeners = new Set<() => void>();
let initialised = false;
let stopWatching: (() => void)[] = [];

function setState(next: TrackerState): void {
  if (next === state) return;
  state = next;
  for (const listener of [...listeners]) listener();
}

function applySnapshot(snap: RecordingSnapshot | null): void {
  if (!snap) {
    if (state.phase.kind === 'recording') setState({ ...state, phase: { kind: 'idle' } });
    return;
  }
  setState({ ...state, phase: { kind: 'recording', snap } });
}

function applyFinalize(sessionId: string, title: string | null, status: FinalizeStatus): void {
  let next = phaseOfStatus(sessionId, title, status);
  const current = state.phase;
  // The run's own answer said why it failed; a status file read after it
  // (a stale one, when the drive refused the last write) does not replace it.
  if (current.kind === 'failed' && current.sessionId === sessionId && next.kind !== 'done') return;
  if (status.stage === 'error' && next.kind === 'interrupted' && current.kind === 'finalizing' && current.sessionId === sessionId) {
    next = { ...next, lastStage: current.stage };
  }
  if (state.dismissed.has(`${sessionId}:${next.kind}`)) next = { kind: 'hidden' };
  // A poll that reads the same status keeps the phase as it is: listeners see a change only
  // when there is one (a toast closed by hand stays closed while the status stands).
  if (JSON.stringify(next) === JSON.stringify(current)) return;
  setState({ ...state, phase: next });
}

function applyEnrichDone(sessionId: string, hadAi: boolean): void {
  const current = state.phase;
  if (current.kind !== 'done' || current.sessionId !== sessionId) return;
  setState({ ...state, phase: { ...current, summary: { hadAi } } });
}

/** Hides the current phase for good, for its session and kind. */
export function dismissPhase(): void {
  const current = state.phase;
  const session = sessionOf(current);
  if (session === null) return;
  const dismissed = new Set(state.dismissed);
  dismissed.add(`${session}:${current.kind}`);
  setState({ phase: { kind: 'hidden' }, dismissed });
}

function stopPolling(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  if (tracked) askedToTrack.delete(tracked.sessionId);
  tracked = null;
}

async function enrich(sessionId: string): Promise<void> {
  let summary: unknown = null;
  try {
    summary = await BackendApi.summaryLoad(sessionId);
  } catch {
    summary = null;
  }
  applyEnrichDone(sessionId, summary !== null && summary !== undefined);
}

async function tick(): Promise<void> {
  const mine = tracked;
  if (!mine) return;
  let status: FinalizeStatus | null;
  try {
    status = (await BackendApi.readFinalizeStatus(mine.sessionId)) as FinalizeStatus | null;
  } catch {
    return;
  }
  // A newer Track moved the poll to another session while this read was on its way.
  if (!status || tracked !== mine) return;
  // A status without its time stamp counts as fresh: only a known old stamp means a stopped pipeline.
  const stamp = typeof status.updated_at_unix === 'number' ? status.updated_at_unix : Date.now() / 1000;
  const age = Date.now() / 1000 - stamp;
  if (age > STALE_AFTER_S && status.stage !== 'awaiting-labels') {
    if (status.stage !== 'done' && status.stage !== 'error') {
      applyFinalize(mine.sessionId, mine.title, { ...status, stage: 'error' });
    }
    stopPolling();
    return;
  }
  applyFinalize(mine.sessionId, mine.title, status);
  if (status.stage === 'done' || status.stage === 'error') {
    stopPolling();
    if (status.stage === 'done') void enrich(mine.sessionId);
  }
}

/**
 * The finalize run of `sessionId` answered with a failure: the page shows it at once with its
 * reason, whatever the status file says (a full drive may have kept the run from writing it),
 * and the poll of that session stops.
 */
export function finalizeFailed(sessionId: string, reason: string): void {
  initialise();
  const title = tracked && tracked.sessionId === sessionId ? tracked.title : sessionTitle(state.phase, sessionId);
  if (tracked && tracked.sessionId === sessionId) stopPolling();
  let next: Phase = { kind: 'failed', sessionId, title, reason };
  if (state.dismissed.has(`${sessionId}:failed`)) next = { kind: 'hidden' };
  setState({ ...state, phase: next });
}

function sessionTitle(phase: Phase, sessionId: string): string | null {
  if (phase.kind === 'idle' || phase.kind === 'hidden' || phase.kind === 'recording') return null;
  return phase.sessionId === sessionId ? phase.title : null;
}

/** Follows the finalize of a session; a running poll moves to it from its next tick. */
export function trackFinalize(sessionId: string, title: string | null): void {
  initialise();
  // A run of a session that failed before starts afresh: its failure is no longer the phase.
  if (state.phase.kind === 'failed' && state.phase.sessionId === sessionId) {
    const dismissed = new Set(state.dismissed);
    dismissed.delete(`${sessionId}:failed`);
    setState({ phase: { kind: 'idle' }, dismissed });
  }
  tracked = { sessionId, title };
  askedToTrack.add(sessionId);
  if (timer !== null) return;
  timer = setInterval(() => void tick(), POLL_MS);
  void tick();
}

function initialise(): void {
  if (initialised) return;
  initialised = true;
  stopWatching = [
    subscribeFilteredSnapshot(() => applySnapshot(filteredSnapshot())),
    onLibraryChanged((change) => {
      if (change.session_id && askedToTrack.has(change.session_id)) {
        trackFinalize(change.session_id, tracked ? tracked.title : null);
      }
    }),
  ];
  applySnapshot(filteredSnapshot());
}

function subscribe(listener: () => void): () => void {
  initialise();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function currentPhase(): Phase {
  return state.phase;
}

export function subscribePhase(listener: () => void): () => void {
  return subscribe(listener);
}

/** The current finalize phase; the first use starts the tracker. */
export function useFinalizePhase(): Phase {
  return useSyncExternalStore(subscribe, currentPhase, currentPhase);
}

/** Whether the phase says that `sessionId` is still being finished (a failed run is not). */
export function isFinalizing(phase: Phase, sessionId: string): boolean {
  return (
    (phase.kind === 'finalizing' || phase.kind === 'needs-labels' || phase.kind === 'interrupted') &&
    phase.sessionId === sessionId
  );
}

/** Starts the tracker from scratch (tests start from an empty page). */
export function resetFinalizeTrackerForTest(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  tracked = null;
  askedToTrack.clear();
  for (const stop of stopWatching) stop();
  stopWatching = [];
  initialised = false;
  listeners.clear();
  state = { phase: { kind: 'idle' }, dismissed: new Set() };
}
