import { formatTime } from '../state/format';
import type { Toast } from './toastStore';

// The notices about audio devices and system sleep during a recording: the toasts the page
// root shows for the back end's reports, and the sentences other views reuse.

export interface AudioWarning {
  kind?: string;
  /** The microphone now in use ("mic-failed-over"). */
  to?: string;
  /** Its source id ("mic-failed-over"). */
  id?: number;
  /** "System" or the microphone track ("reconnect-failed", "recording-write-failed"). */
  track?: string;
  /** Why the audio could not be written ("recording-write-failed"). */
  message?: string;
}

/** The id of the notice that the recording's audio could not be written. */
export const WRITE_FAILED_TOAST = 'audio-write-failed';

type Fixed = Omit<Toast, 'body'> & { body: string };

// Microphone trouble shares one id so that the recovery notice takes the trouble's place;
// the same holds for system audio.
const FIXED: Record<string, Fixed> = {
  'mic-muted-externally': {
    id: 'audio-mic-muted',
    severity: 'warning',
    title: 'Mic muted outside Tavik',
    body: 'Your microphone was muted in the system mixer. Unmute it to keep recording your voice.',
  },
  'mic-very-quiet': {
    id: 'audio-mic-very-quiet',
    severity: 'info',
    title: 'Mic level is very low',
    body: 'Check your system input volume — another app may have lowered it. Tavik is still recording.',
    autoDismissMs: 12_000,
  },
  'mic-retrying': {
    id: 'audio-mic-retrying',
    severity: 'warning',
    title: 'Your mic isn’t producing audio',
    body: 'Another app may be holding the microphone. Tavik will keep retrying and resumes recording your voice automatically when the mic is released.',
  },
  'mic-dead-air': {
    id: 'audio-mic-retrying',
    severity: 'warning',
    title: 'Microphone appears silent',
    body: 'Your mic hasn’t produced audible signal for two minutes. Tavik is rebuilding it — check your input device if this persists.',
  },
  'mic-held-by-call': {
    id: 'audio-mic-retrying',
    severity: 'info',
    title: 'Another app is using your microphone',
    body: 'Your mic is delivering silence while another app has it. Recording resumes automatically once it is released.',
  },
  'mic-recovered': {
    id: 'audio-mic-retrying',
    severity: 'done',
    title: 'Mic recovered',
    body: 'Your microphone is recording again.',
    autoDismissMs: 5_000,
  },
  'system-audio-lost': {
    id: 'audio-system-lost',
    severity: 'warning',
    title: 'System audio capture stopped',
    body: 'The other side’s audio isn’t being captured. Your mic keeps recording.',
  },
  'system-audio-recovered': {
    id: 'audio-system-lost',
    severity: 'done',
    title: 'System audio is back',
    body: 'System audio capture and echo cancellation resumed.',
    autoDismissMs: 5_000,
  },
};

/** The toast for an `audio-warning` payload, or null for a kind that shows nothing. */
export function audioWarningToast(warning: AudioWarning | null | undefined): Toast | null {
  const kind = warning?.kind ?? '';
  if (kind === 'mic-failed-over') {
    return {
      id: 'audio-mic-failover',
      severity: 'warning',
      title: 'Microphone switched',
      body: `Your mic disappeared; recording continues on “${warning?.to ?? ''}”.`,
    };
  }
  if (kind === 'reconnect-failed') {
    const track = warning?.track ?? '';
    return {
      id: `audio-reconnect-${track}`,
      severity: 'error',
      title: track === 'System' ? 'System audio capture stopped' : 'Mic capture stopped',
      body: 'Reconnecting failed repeatedly. Pause and resume the recording, or pick a device in the mic selector.',
    };
  }
  if (kind === 'recording-write-failed') {
    const reason = (warning?.message ?? '').trim();
    return {
      id: WRITE_FAILED_TOAST,
      severity: 'error',
      title: 'Recording paused — its audio could not be saved',
      body: `${reason ? `${reason}. ` : ''}Everything recorded up to here is kept. Free some space on the drive, then Resume — or Finish to keep what was recorded.`,
    };
  }
  const fixed = Object.prototype.hasOwnProperty.call(FIXED, kind) ? FIXED[kind] : null;
  return fixed ? { ...fixed } : null;
}

/** "Recording paused while the computer slept (9:05 AM–9:40 AM)", in the short time format. */
export function sleepPauseSentence(pausedAtUnixSeconds: number, resumedAtUnixSeconds: number): string {
  return `Recording paused while the computer slept (${formatTime(pausedAtUnixSeconds)}–${formatTime(resumedAtUnixSeconds)})`;
}

export interface RecordingSegment {
  started_at_unix_seconds?: number | null;
  stopped_at_unix_seconds?: number | null;
  reason?: string | null;
}

const known = (value: number | null | undefined): value is number => typeof value === 'number' && Number.isFinite(value);

/** One pause sentence per gap that a system sleep left between two recording segments. */
export function sleepGapNotes(segments: RecordingSegment[]): string[] {
  const notes: string[] = [];
  for (let i = 1; i < segments.length; i += 1) {
    if (segments[i].reason !== 'system_sleep') continue;
    const stopped = segments[i - 1].stopped_at_unix_seconds;
    const started = segments[i].started_at_unix_seconds;
    if (known(stopped) && known(started)) notes.push(sleepPauseSentence(stopped, started));
  }
  return notes;
}

export interface SleptPayload {
  session_id?: string;
  paused_at_unix_seconds: number;
  resumed_at_unix_seconds: number;
  resumed: boolean;
}

/** The notice shown when the computer woke from a sleep that paused the recording. */
export function sleptToast(payload: SleptPayload): Toast {
  const title = sleepPauseSentence(payload.paused_at_unix_seconds, payload.resumed_at_unix_seconds);
  return payload.resumed
    ? { id: 'recording-slept', severity: 'info', title, body: 'Recording resumed when the computer woke.' }
    : { id: 'recording-slept', severity: 'warning', title, body: 'The recording could not restart. Press Resume to continue.' };
}
