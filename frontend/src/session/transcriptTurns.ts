// The meeting transcript as the session page shows it: speaker turns parsed from the stored
// Markdown, the turn a search result or seek position points at, the tint of a speaker, and the
// texts of the two cutting operations (split the meeting, delete everything after a turn).

export interface TranscriptTurn {
  ts: string | null;
  who: string | null;
  side: 'me' | 'them' | null;
  text: string;
}

const TURN_LINE = /^(?:\[(\d{2}:\d{2}:\d{2})\]\s*)?(?:\*\*([^*]+?)\*\*|([^:]+?)):\s*(.*)$/;

/** One turn per transcript line; headings and italic-only lines are left out. */
export function parseTranscriptMarkdown(markdown: string): TranscriptTurn[] {
  const turns: TranscriptTurn[] = [];
  for (const raw of markdown.split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    if (line.length >= 2 && line.startsWith('_') && line.endsWith('_')) continue;
    const match = TURN_LINE.exec(line);
    if (!match) {
      turns.push({ ts: null, who: null, side: null, text: line });
      continue;
    }
    const who = (match[2] ?? match[3]).trim();
    turns.push({ ts: match[1] ?? null, who, side: who === 'Me' ? 'me' : 'them', text: match[4] });
  }
  return turns;
}

/** "hh:mm:ss" in seconds; a missing or non-numeric part counts as 0. */
export function timestampSeconds(ts: string): number {
  const [h, m, s] = ts.split(':').map((part) => {
    const value = Number(part);
    return Number.isFinite(value) ? value : 0;
  });
  return (h ?? 0) * 3600 + (m ?? 0) * 60 + (s ?? 0);
}

/** The words of a search query as the highlight compares them. */
export function queryWords(query: string): string[] {
  return query
    .toLowerCase()
    .replace(/['"]/g, ' ')
    .split(/\s+/)
    .filter((word) => word !== '');
}

/**
 * The index of the turn a seek position or a query points at: for a position, the last timed
 * turn that starts at or before it (the first timed turn when all start later); for a query, the
 * first turn holding any of its words. -1 for none.
 */
export function targetTurn(turns: TranscriptTurn[], seekMs: number | null | undefined, query: string | null | undefined): number {
  if (typeof seekMs === 'number' && Number.isFinite(seekMs)) {
    const t = seekMs / 1000;
    let remembered = -1;
    let firstTimed = -1;
    for (let i = 0; i < turns.length; i += 1) {
      const ts = turns[i].ts;
      if (ts === null) continue;
      if (firstTimed < 0) firstTimed = i;
      if (timestampSeconds(ts) > t) break;
      remembered = i;
    }
    return remembered >= 0 ? remembered : firstTimed;
  }
  if (query) {
    const words = queryWords(query);
    if (words.length === 0) return -1;
    return turns.findIndex((turn) => {
      const text = turn.text.toLowerCase();
      return words.some((word) => text.includes(word));
    });
  }
  return -1;
}

const TINTS = ['#F1E5D8', '#E5EDE2', '#E1E6F0', '#EFE0E8', '#E6EDEC', '#EEE3D4'];

/** A speaker's background tint, the same for the same name every time; none for "Me". */
export function speakerTint(name: string | null): string | null {
  if (!name || name === 'Me') return null;
  let h = 0;
  for (let i = 0; i < name.length; i += 1) h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  return TINTS[h % TINTS.length];
}

/** The timestamp of the next timed turn after `index`: where a cut after that turn falls. */
export function endTimestamp(turns: TranscriptTurn[], index: number): string | null {
  for (let i = index + 1; i < turns.length; i += 1) {
    const ts = turns[i].ts;
    if (ts !== null) return ts;
  }
  return null;
}

export type CutKind = 'split' | 'delete';

const SNIPPET_CHARS = 90;

export function cutSnippet(text: string): string {
  const chars = [...text];
  return chars.length > SNIPPET_CHARS ? `${chars.slice(0, SNIPPET_CHARS).join('')}…` : text;
}

/**
 * The question asked before a cut after the turn with the text `text`. `cutTs` is where the cut
 * falls, the start of the next timed turn (the chosen turn stays whole), so the question names
 * the time the new meeting starts or the kept one ends, not the chosen turn's own start.
 */
export function cutQuestion(kind: CutKind, cutTs: string, text: string) {
  const keeps = `Keeps this turn — “${cutSnippet(text)}” — and everything before it.`;
  const both = 'A generated summary and the chapters are deleted either way and need regenerating; a summary you edited stays.';
  if (kind === 'split') {
    return {
      title: `Split into a new meeting at ${cutTs}?`,
      body: `${keeps}\n\nEverything after it moves into a new recording titled “Split recording”, keeping its own date and time. Tags and title do not follow it. ${both}`,
      confirmLabel: 'Split here',
      danger: false,
    };
  }
  return {
    title: `Delete everything after ${cutTs}?`,
    body: `${keeps}\n\nEverything after it is removed — recording and transcript. ${both} This cannot be undone.`,
    confirmLabel: 'Delete from here',
    danger: true,
  };
}

const LOG_NAMES: Record<string, string> = {
  'live_transcript.jsonl': 'live transcript',
  'telemetry.jsonl': 'live caption timings',
};

/** The sentence about log files the cut could not trim; empty when there are none. */
export function untrimmedNote(logs: string[] | null | undefined): string {
  if (!logs || logs.length === 0) return '';
  const names = logs.map((name) => LOG_NAMES[name] ?? name).join(' and ');
  return ` The ${names} could not be trimmed and still ${logs.length === 1 ? 'holds' : 'hold'} the words after the cut.`;
}

export function cutFailureTitle(kind: CutKind): string {
  return kind === 'split' ? 'Could not split' : 'Could not trim';
}
