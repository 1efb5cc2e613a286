import type { DiarizeTrack } from '../bridge/apiTypes';
import { needsReview, type SpeakerRow } from '../session/useSessionData';
import type { DiarizeAnswer } from './runDiarize';

export type TrackChoice = 'auto' | DiarizeTrack;

export const TRACK_CHOICES: { value: TrackChoice; label: string }[] = [
  { value: 'auto', label: 'Auto (match recording)' },
  { value: 'others', label: 'Others (Attendees)' },
  { value: 'mic', label: 'Local mic' },
  { value: 'both', label: 'Both' },
];

/** The track sent to the back end: a phone-room recording only has the mic; auto sends none. */
export function trackToSend(choice: TrackChoice, recordingKind: string | null): DiarizeTrack | null {
  if (recordingKind === 'phone_room') return 'mic';
  return choice === 'auto' ? null : choice;
}

/** The typed speaker count when it is a whole number above 0, else none ("0", "-2", "2.5" give none). */
export function expectedCount(typed: string): number | null {
  const text = typed.trim();
  if (!/^\d+$/.test(text)) return null;
  const value = Number(text);
  return value > 0 ? value : null;
}

export const COUNT_TOOLTIPS: Record<TrackChoice, string> = {
  others:
    'Number of speakers besides you (your mic is a separate track). Setting this greatly increases accuracy. Leave blank to auto-detect.',
  auto: 'How many voices to find. For a regular call: people besides you. For an in-person recording: everyone, including you. Setting this greatly increases accuracy. Leave blank to auto-detect.',
  both: 'How many voices to find. When the call has a remote side: the people on it, and the room is estimated. When only the mic has speech: everyone in the room, including you. Setting this greatly increases accuracy. Leave blank to auto-detect.',
  mic: 'Total number of voices on the selected audio — include yourself if you spoke on it. Setting this greatly increases accuracy. Leave blank to auto-detect.',
};

function plural(count: number, one: string): string {
  return `${count} ${one}${count === 1 ? '' : 's'}`;
}

/** The error when nothing was found, else null. */
export function noVoicesText(answer: DiarizeAnswer, recordingKind: string | null, track: TrackChoice): string | null {
  if (answer.speakers !== 0) return null;
  if (answer.segments_seen === 0) return 'This recording has no transcript yet. Transcribe it first, then group the voices.';
  if (recordingKind === 'phone_room') return 'No voices found in this recording. Tavik needs at least one clear ~1-second utterance.';
  switch (track) {
    case 'mic':
      return 'No voices found on your microphone track. If this was a regular call, set "Voices on" to Others (Attendees) and try again.';
    case 'others':
      return 'No voices found in the system audio (the remote side of a call). For an in-person recording, set "Voices on" to Local mic and try again.';
    case 'both':
      return 'No voices found on either track. The recording may be silent — Tavik needs at least one clear ~1-second utterance.';
    default:
      return 'No voices found in this recording. If people were in the room with you, set "Voices on" to Local mic; for a regular call, Others (Attendees).';
  }
}

export function groupedText(answer: DiarizeAnswer, expected: number | null): string {
  let text = `Grouped ${plural(answer.clustered, 'voice')} (${plural(answer.segments_labeled, 'segment')}).`;
  const found = answer.count ?? answer.clustered;
  if (expected !== null && found < expected) text += ` You asked for ${expected} — the audio separates into ${found}.`;
  return text;
}

export interface CountRecord {
  found: number;
  source: string;
  requested?: number | null;
}

const SOURCE_TAILS: Record<string, string> = {
  typed: ', as entered',
  voiceprints: ', from saved voices',
  expected: ', from expected speakers',
  attendees: ', from calendar invitees',
};

export function countSourceLine(record: CountRecord | null, nerd: boolean): string | null {
  if (!record || !(record.found > 0)) return null;
  const { found, source, requested } = record;
  const phrase = (n: number) => plural(n, 'speaker');
  if (requested != null && found > requested && (source === 'typed' || source === 'expected')) {
    const split = found - requested;
    return `${source === 'typed' ? 'You asked for' : 'You expected'} ${phrase(requested)}; found ${found} — ${
      split === 1 ? '1 voice split off as a separate person' : `${split} voices split off as separate people`
    }.`;
  }
  if (SOURCE_TAILS[source]) return phrase(found) + SOURCE_TAILS[source];
  if (source === 'auto') {
    return `${phrase(found)}, estimated.${nerd ? ' Enter the number of speakers in the count field to correct it.' : ''}`;
  }
  return null;
}

export interface Section {
  title: string;
  hint?: string;
  rows: SpeakerRow[];
}

export function sections(rows: SpeakerRow[]): Section[] {
  const all: Section[] = [
    { title: 'Needs review', hint: 'Unlabeled or matched with low confidence. Click to label.', rows: rows.filter(needsReview) },
    { title: 'Voice Matched', rows: rows.filter((row) => !needsReview(row) && !!row.voiceprint_id) },
    { title: 'Manually Added', rows: rows.filter((row) => !needsReview(row) && !row.voiceprint_id) },
  ];
  return all.filter((section) => section.rows.length > 0);
}

/** Rows split into "Your room" and "Remote" when any voice was heard in the room; else one group. */
export function sideGroups(rows: SpeakerRow[]): { title: string | null; rows: SpeakerRow[] }[] {
  if (!rows.some((row) => row.side === 'room')) return [{ title: null, rows }];
  return [
    { title: 'Your room', rows: rows.filter((row) => row.side === 'room') },
    { title: 'Remote', rows: rows.filter((row) => row.side !== 'room') },
  ];
}

export interface Invitee {
  role: string;
  display_name: string;
  email?: string | null;
}

const norm = (name: string) => name.trim().toLowerCase();

/** Invitees not yet among the speakers: not the user, named, and matching no labelled name nor any e-mail. */
export function pendingInvitees(invitees: Invitee[], rows: SpeakerRow[]): Invitee[] {
  const taken = new Set([
    ...rows.filter((row) => row.is_user_labeled).map((row) => norm(row.display_name)),
    ...rows.filter((row) => !!row.email).map((row) => norm(row.email as string)),
  ]);
  return invitees.filter(
    (invitee) => invitee.role !== 'self' && invitee.display_name.trim() !== '' && !taken.has(norm(invitee.display_name)),
  );
}

/** The warning that opens the meta line of a group that is not one clear voice. */
export function mixedWarning(row: SpeakerRow): string {
  return `⚠ not one clear voice · ${Math.round((row.speech_ms ?? 0) / 1000)}s`;
}

/** The rest of a row's meta line: in nerd mode e-mail, match and link; otherwise the e-mail. */
export function rowMeta(row: SpeakerRow, nerd: boolean): string {
  const separator = row.mixed_voices ? ' · ' : '';
  let rest: string;
  if (nerd) {
    const confidence =
      row.match_confidence != null ? `match ${Math.min(100, Math.max(0, Math.round(row.match_confidence * 100)))}%` : null;
    rest = [row.email || null, confidence, row.voiceprint_id ? 'linked' : null].filter(Boolean).join(' · ');
  } else {
    rest = row.email ?? '';
  }
  return rest ? separator + rest : '';
}

export interface VoiceModelStatus {
  state: string;
  path: string;
  error?: string | null;
}

/**
 * Why voices cannot be grouped on this computer, where the button to group them would stand;
 * null while the speaker models are in place or their state is not known. Grouping runs on the
 * speaker models alone, so without them the button is not offered.
 */
export function voiceModelMissingNote(status: VoiceModelStatus | null): string | null {
  switch (status?.state) {
    case 'missing':
      return `Grouping voices needs Tavik’s speaker models, which are not on this computer (Tavik looks for them in ${status.path}). scripts/run fetches them when the network is there; Settings → Providers shows the command that fetches them.`;
    case 'unreadable':
      return `Grouping voices needs Tavik’s speaker models, which Tavik could not read at ${status.path} (${status.error || 'unknown error'}). Settings → Providers shows their state.`;
    default:
      return null;
  }
}

export function voiceModelBanner(status: VoiceModelStatus | null): string {
  switch (status?.state) {
    case 'missing':
      return `Voice grouping unavailable — the on-device voice model is missing from ${status.path}. Reinstall Tavik to restore it, then group the voices below.`;
    case 'unreadable':
      return `Voice grouping unavailable — Tavik couldn't read the on-device voice model at ${status.path} (${status.error || 'unknown error'}). Check that the drive holding it is connected and readable, then group the voices below.`;
    case 'ready':
      return "Voices weren't grouped when this recording was processed. The on-device voice model is ready now — group the voices below.";
    default:
      return 'Voice grouping unavailable — the on-device voice model could not be loaded when this recording was processed. Group the voices below to try again.';
  }
}
