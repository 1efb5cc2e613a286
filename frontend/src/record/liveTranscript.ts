import { useSyncExternalStore } from 'react';
import { listenEvent } from '../bridge/events';
import { formatHms } from '../state/format';
import {
  groupIntoTurns,
  isClosedTurn,
  joinTexts,
  lineSpeakerName,
  lineVoice,
  mayJoin,
  orderLines,
  speakerSlotOf,
  turnSpeaker,
  type SlotName,
  type SlotTurn,
  type SpeakerSlot,
  type Track,
  type TrackSpeakers,
  type VoicedLine,
} from './turnRule';

// The live transcript of the running recording, kept once per window so that the captions,
// the in-meeting chat, the session page and the mini window read the same text, and so that
// the text survives leaving the record view. It is emptied only by `resetLiveTranscript`.

export interface LinePart {
  start_ms: number;
  end_ms: number;
  text: string;
}

export interface LiveLine {
  track: Track;
  text: string;
  start_ms: number;
  end_ms: number;
  isInterim: boolean;
  /** The lines joined into this one, in order; absent until a second line joins. */
  parts?: LinePart[];
}

export interface PauseMarker {
  marker: 'pause';
  /** The recorded time as hh:mm:ss, or empty. */
  at: string;
  /** The recorded time of a pause, in ms on the session's timeline. */
  at_ms?: number;
  note?: string;
}

export type LiveEntry = LiveLine | PauseMarker;

export interface LiveTranscriptState {
  sessionId: string | null;
  finals: LiveEntry[];
  interimMic: LiveLine | null;
  interimSystem: LiveLine | null;
  liveError: string | null;
  speakers: TrackSpeakers;
}

export const LIVE_ERROR_MS = 5000;

export function isMarker(entry: LiveEntry): entry is PauseMarker {
  return (entry as PauseMarker).marker === 'pause';
}

const EMPTY_SPEAKERS: TrackSpeakers = { mic: [], system: [] };

function emptyState(sessionId: string | null): LiveTranscriptState {
  return { sessionId, finals: [], interimMic: null, interimSystem: null, liveError: null, speakers: EMPTY_SPEAKERS };
}

let state: LiveTranscriptState = emptyState(null);
let closedTurns: Record<Track, Map<number, SlotTurn[]>> = { mic: new Map(), system: new Map() };
let errorTimer: ReturnType<typeof setTimeout> | null = null;
let attached = false;
const listeners = new Set<() => void>();

function setState(next: LiveTranscriptState): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

function partsOf(line: LiveLine): LinePart[] {
  return line.parts ?? [{ start_ms: line.start_ms, end_ms: line.end_ms, text: line.text }];
}

// The voice of a joined line is that of the first of its parts that a speaker slot covers.
function entryVoice(line: LiveLine, speakers: TrackSpeakers): number | null {
  for (const part of partsOf(line)) {
    const slot = speakerSlotOf(speakers[line.track] ?? [], part.start_ms, part.end_ms);
    if (slot) return slot.slot;
  }
  return null;
}

/**
 * Places a final line: a line whose speech began before pauses that are the last entries (its
 * text comes late, after the recognition caught up) goes above them, as it was spoken then.
 */
export function placeFinalLine(finals: LiveEntry[], line: LiveLine, speakers: TrackSpeakers): LiveEntry[] {
  let cut = finals.length;
  while (cut > 0) {
    const entry = finals[cut - 1];
    if (!isMarker(entry) || entry.at_ms === undefined || line.start_ms >= entry.at_ms) break;
    cut -= 1;
  }
  if (cut === finals.length) return mergeFinalLine(finals, line, speakers);
  return [...mergeFinalLine(finals.slice(0, cut), line, speakers), ...finals.slice(cut)];
}

/** Appends a final line, or joins it to the last final when the turn rule allows. */
export function mergeFinalLine(finals: LiveEntry[], line: LiveLine, speakers: TrackSpeakers): LiveEntry[] {
  const last = finals[finals.length - 1];
  if (last && !isMarker(last) && last.track === line.track && !isClosedTurn(last.text, true)) {
    const voice = speakerSlotOf(speakers[line.track] ?? [], line.start_ms, line.end_ms)?.slot ?? null;
    if (mayJoin(line.start_ms, voice, last.text, last.end_ms, entryVoice(last, speakers))) {
      const joined: LiveLine = {
        track: last.track,
        text: joinTexts(last.text.trim(), line.text.trim()),
        start_ms: last.start_ms,
        end_ms: Math.max(last.end_ms, line.end_ms),
        isInterim: false,
        parts: [...partsOf(last), ...partsOf(line)],
      };
      return [...finals.slice(0, -1), joined];
    }
  }
  return [...finals, line];
}

// After the speakers changed, a joined line whose parts now belong to different speakers
// falls apart into the lines the rule makes of them.
function resplit(finals: LiveEntry[], speakers: TrackSpeakers): LiveEntry[] {
  let changed = false;
  const out: LiveEntry[] = [];
  for (const entry of finals) {
    if (isMarker(entry) || !entry.parts || entry.parts.length < 2) {
      out.push(entry);
      continue;
    }
    let rebuilt: LiveEntry[] = [];
    for (const part of entry.parts) {
      rebuilt = mergeFinalLine(rebuilt, { track: entry.track, isInterim: false, ...part }, speakers);
    }
    if (rebuilt.length > 1) {
      changed = true;
      out.push(...rebuilt);
    } else {
      out.push(entry);
    }
  }
  return changed ? out : finals;
}

interface SegmentPayload {
  track?: string;
  kind?: { type?: string; text?: string; start_ms?: number; end_ms?: number; message?: string };
}

interface SpeakersPayload {
  session_id?: string;
  track?: string;
  full?: boolean;
  tracks?: { slot: number; turns?: SlotTurn[]; open?: SlotTurn[]; name?: SlotName | null }[];
}

function asTrack(value: unknown): Track | null {
  return value === 'mic' || value === 'system' ? value : null;
}

/** Applies one `transcript:segment` payload. */
export function applySegment(payload: SegmentPayload | null): void {
  const track = asTrack(payload?.track);
  const kind = payload?.kind;
  if (!kind) return;
  if (kind.type === 'error') {
    if (errorTimer !== null) clearTimeout(errorTimer);
    setState({ ...state, liveError: String(kind.message ?? '') });
    errorTimer = setTimeout(() => {
      errorTimer = null;
      setState({ ...state, liveError: null });
    }, LIVE_ERROR_MS);
    return;
  }
  if (track === null || (kind.type !== 'final' && kind.type !== 'interim')) return;
  const line: LiveLine = {
    track,
    text: String(kind.text ?? ''),
    start_ms: Number(kind.start_ms ?? 0),
    end_ms: Number(kind.end_ms ?? 0),
    isInterim: kind.type === 'interim',
  };
  const interimKey = track === 'mic' ? 'interimMic' : 'interimSystem';
  if (kind.type === 'final') {
    setState({ ...state, finals: placeFinalLine(state.finals, line, state.speakers), [interimKey]: null });
  } else if (line.text.trim() === '') {
    // The back end dropped the words the pending line stood for (not speech, or echo).
    setState({ ...state, [interimKey]: null });
  } else {
    setState({ ...state, [interimKey]: line });
  }
}

/** Applies one `live-speakers` payload; one for another session changes nothing. */
export function applySpeakers(payload: SpeakersPayload | null): void {
  const track = asTrack(payload?.track);
  if (!payload || track === null || payload.session_id !== state.sessionId) return;
  const closed = payload.full ? new Map<number, SlotTurn[]>() : new Map(closedTurns[track]);
  const shown = new Map<number, SpeakerSlot>();
  if (!payload.full) for (const slot of state.speakers[track]) shown.set(slot.slot, slot);
  for (const slot of payload.tracks ?? []) {
    const turns = payload.full ? [...(slot.turns ?? [])] : [...(closed.get(slot.slot) ?? []), ...(slot.turns ?? [])];
    closed.set(slot.slot, turns);
    shown.set(slot.slot, { slot: slot.slot, turns: [...turns, ...(slot.open ?? [])], name: slot.name ?? null });
  }
  closedTurns = { ...closedTurns, [track]: closed };
  const speakers = { ...state.speakers, [track]: [...shown.values()].sort((a, b) => a.slot - b.slot) };
  setState({ ...state, speakers, finals: resplit(state.finals, speakers) });
}

// Listening starts with the first subscriber and lasts for the page; a refused subscription
// is tried again by the next subscriber.
function attach(): void {
  if (attached) return;
  attached = true;
  Promise.all([
    listenEvent('transcript:segment', (payload) => applySegment(payload as SegmentPayload)),
    listenEvent('live-speakers', (payload) => applySpeakers(payload as SpeakersPayload)),
  ]).catch(() => {
    attached = false;
  });
}

export function subscribeLiveTranscript(listener: () => void): () => void {
  attach();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function liveTranscriptState(): LiveTranscriptState {
  return state;
}

export function useLiveTranscript(): LiveTranscriptState {
  return useSyncExternalStore(subscribeLiveTranscript, liveTranscriptState, liveTranscriptState);
}

/**
 * Empties the store and sets the session whose lines it holds from now on. The views that
 * start or take up a recording call it before they draw the captions, so listening starts
 * here too: lines sent before the captions subscribe are kept.
 */
export function resetLiveTranscript(sessionId: string | null): void {
  attach();
  if (errorTimer !== null) clearTimeout(errorTimer);
  errorTimer = null;
  closedTurns = { mic: new Map(), system: new Map() };
  setState(emptyState(sessionId));
}

/** Marks a pause at the given recorded time (ms on the session's timeline). */
export function addPauseMarker(atMs: number): void {
  const marker: PauseMarker = { marker: 'pause', at: formatHms(Math.floor(atMs / 1000)), at_ms: atMs };
  setState({ ...state, finals: [...state.finals, marker] });
}

/** Adds a sentence to the live transcript of the session, when the store holds that session. */
export function addLiveNote(sessionId: string, note: string): void {
  if (state.sessionId !== sessionId) return;
  setState({ ...state, finals: [...state.finals, { marker: 'pause', at: '', note }] });
}

/** For each entry the label to print before it: the speaker when it changed, else null. */
export function liveLineLabels(entries: LiveEntry[], speakers: TrackSpeakers, singleLocalSpeaker: boolean): (string | null)[] {
  let previous: string | null = null;
  return entries.map((entry) => {
    if (isMarker(entry)) {
      previous = null;
      return null;
    }
    const name = lineSpeakerName(entry.track, entry, speakers, singleLocalSpeaker);
    const label = name !== null && name !== previous ? name : null;
    previous = name;
    return label;
  });
}

/** The stored live speaker names of a session, as `read_live_names` returns them. */
export interface LiveNamesRecord {
  mic?: SpeakerSlot[];
  system?: SpeakerSlot[];
  single_local_speaker?: boolean;
}

export interface CaptionTurn {
  label: string | null;
  side: 'me' | 'them';
  text: string;
  /** Where the turn's first line starts on the session timeline, as its caption showed it. */
  start_ms: number;
}

function voiced(lines: { track: Track; text: string; start_ms: number; end_ms: number }[], speakers: TrackSpeakers, single: boolean): VoicedLine[] {
  return lines.map((line) => ({
    track: line.track,
    text: line.text,
    start_ms: line.start_ms,
    end_ms: line.end_ms,
    voice: lineVoice(line.track, line, speakers, single),
  }));
}

function speakersOf(record: LiveNamesRecord | null | undefined): TrackSpeakers {
  return { mic: record?.mic ?? [], system: record?.system ?? [] };
}

/** Consecutive lines of one track joined into caption turns with their speaker. */
export function captionTurns(
  lines: { track: Track; text: string; start_ms: number; end_ms: number }[],
  record?: LiveNamesRecord | null,
): CaptionTurn[] {
  const speakers = speakersOf(record);
  const single = record ? record.single_local_speaker === true : true;
  return groupIntoTurns(voiced(orderLines(lines), speakers, single), true).map((turn) => {
    const speaker = turnSpeaker(turn, speakers);
    return { label: speaker === 'Me' ? null : speaker, side: speaker === 'Me' ? 'me' : 'them', text: turn.text, start_ms: turn.start_ms };
  });
}

export interface StoredLiveTranscript extends LiveNamesRecord {
  lines: { track: Track; text: string; start_ms: number; end_ms: number }[];
}

export interface StoredTurn {
  ts: string;
  who: string;
  side: 'me' | 'them';
  text: string;
}

/** The turns of a stored live transcript in time order, long turns not cut at a byte count. */
export function liveTranscriptTurns(stored: StoredLiveTranscript): StoredTurn[] {
  const speakers = speakersOf(stored);
  const lines = orderLines(stored.lines);
  return groupIntoTurns(voiced(lines, speakers, stored.single_local_speaker === true), false).map((turn) => {
    const who = turnSpeaker(turn, speakers);
    return { ts: formatHms(turn.start_ms / 1000), who, side: who === 'Me' ? 'me' : 'them', text: turn.text };
  });
}

/** The final text after `afterMs` for the in-meeting chat, and how far it reaches. */
export function chatTranscriptTail(entries: LiveEntry[], afterMs: number): { text: string; endMs: number } {
  const lines: string[] = [];
  let endMs = afterMs;
  for (const entry of entries) {
    if (isMarker(entry) || entry.isInterim || entry.end_ms <= afterMs) continue;
    const text = entry.text.trim();
    if (text === '') continue;
    lines.push(`${entry.track === 'mic' ? 'Me' : 'Others'}: ${text}`);
    endMs = Math.max(endMs, entry.end_ms);
  }
  return { text: lines.join('\n'), endMs };
}
