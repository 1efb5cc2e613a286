import { NO_AUDIO_TEXT } from '../finalize/noAudio';

// Where a meeting stands, in one word, and what its page may offer there: one list per state.
// The back end says the state with the session (read_session's "state") and its commands
// follow the same lists, so what the page offers is what the commands do: a crashed recording
// waiting for its recovery offers nothing that needs its audio, transcript or summary, and a
// finalize waiting for speaker names writes the summary and chapters itself.

export const SESSION_STATES = [
  'recording',
  'awaiting-recovery',
  'finalizing',
  'label-gate',
  'finished',
  'no-audio',
  'audio-only',
  'unfinished',
] as const;

export type SessionState = (typeof SESSION_STATES)[number];

/** What the session page can do to a meeting. */
export const SESSION_ACTIONS = [
  'editSummary',
  'generateSummary',
  'regenTranscript',
  'polishTranscript',
  'repairSession',
  'splitSession',
  'truncateSession',
  'sendTo',
  'exportMarkdown',
  'exportAudio',
  'extractChapters',
  'groupVoices',
  'chat',
  'deleteChat',
  'deleteRecording',
] as const;

export type SessionAction = (typeof SESSION_ACTIONS)[number];

export const RECORDING_TEXT = 'This meeting is still being recorded.';
export const AWAITING_RECOVERY_TEXT =
  'This recording stopped before Tavik could finish it. Tavik is checking what was kept; this is offered once that is done.';
export const FINALIZING_TEXT = 'This recording is still being processed.';
export const LABEL_GATE_TEXT = 'Tavik finishes this meeting once its speakers are named.';

interface Limits {
  allowed: readonly SessionAction[];
  reason: string;
}

// The states that do not allow everything: what they allow, and the one reason for the rest.
// Finished, audio-only and unfinished meetings allow every action (each action still has its
// own conditions: a transcript, a provider, a speech model).
const LIMITS: Partial<Record<SessionState, Limits>> = {
  recording: { allowed: ['chat', 'deleteChat', 'deleteRecording'], reason: RECORDING_TEXT },
  'awaiting-recovery': { allowed: ['deleteChat', 'deleteRecording'], reason: AWAITING_RECOVERY_TEXT },
  finalizing: { allowed: ['deleteChat', 'deleteRecording'], reason: FINALIZING_TEXT },
  'label-gate': {
    allowed: ['exportMarkdown', 'groupVoices', 'chat', 'deleteChat', 'deleteRecording'],
    reason: LABEL_GATE_TEXT,
  },
  'no-audio': { allowed: ['deleteChat', 'deleteRecording'], reason: NO_AUDIO_TEXT },
};

/** Why the action is not offered in this state, or null when it is. */
export function actionRefusal(state: SessionState, action: SessionAction): string | null {
  const limits = LIMITS[state];
  if (!limits || limits.allowed.includes(action)) return null;
  return limits.reason;
}

export function isSessionState(value: unknown): value is SessionState {
  return typeof value === 'string' && (SESSION_STATES as readonly string[]).includes(value);
}

/** What the page knows of a meeting, its back end's word first. */
export interface SessionStateFacts {
  /** read_session's "state". */
  said: unknown;
  /** The recording that runs now is this meeting. */
  recordingHere: boolean;
  /** The finalize tracker follows this meeting now: running, or waiting for speaker names. */
  phase: 'finalizing' | 'needs-labels' | null;
  finalized: boolean;
  hasTranscript: boolean;
  noAudio: boolean;
}

const FINISHED: readonly SessionState[] = ['finished', 'no-audio', 'audio-only'];

/**
 * The meeting's state. What the page follows live comes first, as it changes between two
 * reads: its recording, and the finalize it tracks of a meeting not yet finished (a tracker
 * that lags behind a finished meeting never takes its actions away again); then the back
 * end's word; a back end that does not say it leaves the manifest's.
 */
export function sessionStateOf(facts: SessionStateFacts): SessionState {
  if (facts.recordingHere) return 'recording';
  const finished = isSessionState(facts.said) ? FINISHED.includes(facts.said) : facts.finalized;
  if (!finished && facts.phase === 'finalizing') return 'finalizing';
  if (!finished && facts.phase === 'needs-labels') return 'label-gate';
  if (isSessionState(facts.said)) return facts.said;
  if (!facts.finalized) return 'unfinished';
  if (facts.noAudio) return 'no-audio';
  return facts.hasTranscript ? 'finished' : 'audio-only';
}
