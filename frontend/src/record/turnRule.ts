// The rule that joins transcript lines into turns. The back end groups lines by the same rule
// when it writes the finished transcript, so what a person reads live matches what is kept;
// the table of cases in tests/fixtures/turn_rule_cases.json, read by both test suites, holds
// the two together and says where they are meant to differ.

import { readingText } from './readingText';

export type Track = 'mic' | 'system';

/** A speaker turn of a live speaker slot, in seconds on the recording timeline. */
export interface SlotTurn {
  start_s: number;
  end_s: number;
}

export type SlotName = { display_name: string; voice_id?: string } | { ordinal: number };

/** One live speaker slot as shown: its turns (closed, then open) and its name when known. */
export interface SpeakerSlot {
  slot: number;
  turns: SlotTurn[];
  name?: SlotName | null;
}

export interface TrackSpeakers {
  mic: SpeakerSlot[];
  system: SpeakerSlot[];
}

/** A line as the turn rule needs it; `voice` is the slot number of its speaker, or null. */
export interface VoicedLine {
  track: Track;
  text: string;
  start_ms: number;
  end_ms: number;
  voice: number | null;
}

export interface Turn {
  lines: VoicedLine[];
  text: string;
  start_ms: number;
  end_ms: number;
  track: Track;
  voice: number | null;
}

const CLOSING_MARKS = new Set(['"', "'", ')', ']', '\u201D', '\u2019', '\u300D', '\u300F', '\uFF09', '\u300B', '\u3009']);
const WIDE_STOPS = new Set(['\u3002', '\uFF1F', '\uFF01', '\uFF61']);
const STOPS = new Set(['.', '?', '!', '\u061F', '\u06D4', '\u0964', '\u0965']);
const ABBREVIATIONS = new Set([
  'mr', 'mrs', 'ms', 'dr', 'prof', 'st', 'mt', 'jr', 'sr', 'rev', 'fr', 'gen', 'col', 'lt', 'sgt', 'capt',
  'gov', 'sen', 'rep', 'vs', 'e.g', 'i.e', 'cf', 'approx',
]);

/** Lines of one turn that is already long enough take no more lines. */
const CLOSED_SENTENCES = 3;
const CLOSED_BYTES = 1500;
/** A line that starts more than this after a turn's end starts a turn of its own. */
const JOIN_GAP_MS = 2000;

const isSpace = (ch: string) => /\s/u.test(ch);

function trimEnd(chars: string[]): string[] {
  let end = chars.length;
  while (end > 0 && (isSpace(chars[end - 1]) || CLOSING_MARKS.has(chars[end - 1]))) end -= 1;
  return chars.slice(0, end);
}

function charsEndSentence(all: string[]): boolean {
  const chars = trimEnd(all);
  if (chars.length === 0) return false;
  const last = chars[chars.length - 1];
  if (WIDE_STOPS.has(last)) return true;
  if (!STOPS.has(last)) return false;
  if (last !== '.') return true;
  let start = chars.length - 1;
  while (start > 0 && !isSpace(chars[start - 1])) start -= 1;
  const word = chars
    .slice(start, chars.length - 1)
    .join('')
    .replace(/^\P{L}+/u, '');
  if ([...word].length === 1 && /\p{Lu}/u.test(word) && word !== 'I') return false;
  return !ABBREVIATIONS.has(word.toLowerCase());
}

/** Whether the text ends a sentence (abbreviations and single initials do not). */
export function endsSentence(text: string): boolean {
  return charsEndSentence([...text]);
}

/** How many sentences the text holds, by the same test as `endsSentence`. */
export function countSentences(text: string): number {
  const chars = [...text];
  let count = 0;
  let start = 0;
  let i = 0;
  while (i < chars.length) {
    const ch = chars[i];
    if (WIDE_STOPS.has(ch)) {
      count += 1;
      i += 1;
      while (i < chars.length && CLOSING_MARKS.has(chars[i])) i += 1;
      start = i;
      continue;
    }
    if (isSpace(ch)) {
      if (charsEndSentence(chars.slice(start, i))) count += 1;
      start = i;
    }
    i += 1;
  }
  if (start < chars.length && charsEndSentence(chars.slice(start))) count += 1;
  return count;
}

const encoder = new TextEncoder();

/** A closed turn takes no more lines; strict mode also closes long turns. */
export function isClosedTurn(text: string, strict: boolean): boolean {
  if (!endsSentence(text)) return false;
  if (countSentences(text) >= CLOSED_SENTENCES) return true;
  return strict && encoder.encode(text).length >= CLOSED_BYTES;
}

/**
 * Whether a line (its start and voice) may join a turn (its text, end and voice). A pause longer
 * than the gap ends the turn even mid-sentence: a recogniser that writes no punctuation would
 * otherwise put minutes of speech under the time of its first words.
 */
export function mayJoin(
  lineStartMs: number,
  lineVoice: number | null,
  turnText: string,
  turnEndMs: number,
  turnVoice: number | null,
): boolean {
  if (lineStartMs > turnEndMs + JOIN_GAP_MS) return false;
  if (endsSentence(turnText)) return lineVoice === null || lineVoice === turnVoice;
  return lineVoice === null || turnVoice === null || lineVoice === turnVoice;
}

const UNSPACED_RANGES: [number, number][] = [
  [0x3000, 0x303f],
  [0x3040, 0x30ff],
  [0x3100, 0x312f],
  [0x31f0, 0x31ff],
  [0x3400, 0x4dbf],
  [0x4e00, 0x9fff],
  [0xf900, 0xfaff],
  [0xff00, 0xffef],
  [0x0e00, 0x0eff],
  [0x1000, 0x109f],
  [0x1780, 0x17ff],
  [0x20000, 0x2fa1f],
];

function unspaced(ch: string | undefined): boolean {
  if (ch === undefined) return false;
  const code = ch.codePointAt(0) as number;
  return UNSPACED_RANGES.some(([low, high]) => code >= low && code <= high);
}

/** Joins two texts with one blank, or none where a script writes without blanks. */
export function joinTexts(first: string, second: string): string {
  if (first === '') return second;
  if (second === '') return first;
  const a = [...first];
  if (unspaced(a[a.length - 1]) || unspaced([...second][0])) return first + second;
  return `${first} ${second}`;
}

const TRACK_ORDER: Record<Track, number> = { mic: 0, system: 1 };

/**
 * Lines in the order turns are made of them: by start, and at an equal start the microphone's
 * first (a finished transcript lists a chunk's microphone track before its system track);
 * otherwise as given.
 */
export function orderLines<L extends { track: Track; start_ms: number }>(lines: L[]): L[] {
  return [...lines].sort((a, b) => a.start_ms - b.start_ms || TRACK_ORDER[a.track] - TRACK_ORDER[b.track]);
}

/**
 * Groups lines into turns: only consecutive lines of one track join, so a turn ends where the
 * other track speaks. Each line is tidied for reading first; a line of fillers alone is left
 * out, and a line that repeats the turn's last one joins it without its text. In strict mode
 * long turns are also cut at 1500 bytes.
 */
export function groupIntoTurns(lines: VoicedLine[], strict: boolean): Turn[] {
  const turns: Turn[] = [];
  // The tidied text of the line that last added text to each turn.
  const lastPieces: string[] = [];
  for (const line of lines) {
    const text = readingText(line.text);
    if (text === '') continue;
    const last = turns.length > 0 ? turns[turns.length - 1] : undefined;
    const candidate = last && last.track === line.track ? last : undefined;
    const joins = candidate ? mayJoin(line.start_ms, line.voice, candidate.text, candidate.end_ms, candidate.voice) : false;
    const closed = candidate ? isClosedTurn(candidate.text, strict) : false;
    if (candidate && joins && !closed) {
      candidate.lines.push(line);
      if (text !== lastPieces[turns.length - 1]) {
        candidate.text = joinTexts(candidate.text, text);
        lastPieces[turns.length - 1] = text;
      }
      candidate.end_ms = Math.max(candidate.end_ms, line.end_ms);
      if (candidate.voice === null) candidate.voice = line.voice;
      continue;
    }
    const inherited = line.voice === null && candidate && joins && closed ? candidate.voice : null;
    turns.push({
      lines: [line],
      text,
      start_ms: line.start_ms,
      end_ms: line.end_ms,
      track: line.track,
      voice: line.voice ?? inherited,
    });
    lastPieces.push(text);
  }
  return turns;
}

/** The slot that spoke most during the span, the first in slot order on a tie; null for none. */
export function speakerSlotOf(slots: SpeakerSlot[], startMs: number, endMs: number): SpeakerSlot | null {
  const from = startMs / 1000;
  const to = endMs / 1000;
  let best: SpeakerSlot | null = null;
  let bestOverlap = 0;
  for (const slot of slots) {
    let overlap = 0;
    for (const turn of slot.turns) overlap += Math.max(0, Math.min(to, turn.end_s) - Math.max(from, turn.start_s));
    if (overlap > bestOverlap) {
      best = slot;
      bestOverlap = overlap;
    }
  }
  return best;
}

function slotLabel(slot: SpeakerSlot | null | undefined): string | null {
  const name = slot?.name;
  if (!name) return null;
  if ('display_name' in name && name.display_name) return name.display_name;
  if ('ordinal' in name && name.ordinal !== undefined && name.ordinal !== null) return `Speaker ${name.ordinal}`;
  return null;
}

/** The label of a line: "Me" for the only local speaker, the slot's name, "Them", or null. */
export function lineSpeakerName(
  track: Track,
  line: { start_ms: number; end_ms: number },
  speakers: TrackSpeakers,
  singleLocalSpeaker: boolean,
): string | null {
  if (track === 'mic' && singleLocalSpeaker) return 'Me';
  const label = slotLabel(speakerSlotOf(speakers[track] ?? [], line.start_ms, line.end_ms));
  if (label !== null) return label;
  return track === 'system' ? 'Them' : null;
}

/** The slot number that spoke a line, or null (the only local speaker never takes a slot). */
export function lineVoice(
  track: Track,
  line: { start_ms: number; end_ms: number },
  speakers: TrackSpeakers,
  singleLocalSpeaker: boolean,
): number | null {
  if (track === 'mic' && singleLocalSpeaker) return null;
  return speakerSlotOf(speakers[track] ?? [], line.start_ms, line.end_ms)?.slot ?? null;
}

/** Who spoke a turn: the slot's name, else "Me" on the microphone and "Them" on the system track. */
export function turnSpeaker(turn: Pick<Turn, 'track' | 'voice'>, speakers: TrackSpeakers): string {
  const fallback = turn.track === 'mic' ? 'Me' : 'Them';
  if (turn.voice === null) return fallback;
  const slot = (speakers[turn.track] ?? []).find((s) => s.slot === turn.voice);
  return slotLabel(slot) ?? fallback;
}
