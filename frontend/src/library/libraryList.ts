import type { Tag } from '../state/library';

// The library's list as the page works with it: newest first, narrowed by tag filters, and
// which meeting the right pane shows.

export interface SessionRow {
  session_id: string;
  title: string | null;
  created_at_unix_seconds: number | null;
  finalized_at_unix_seconds: number | null;
  duration_seconds: number | null;
  tag_ids: string[];
  has_transcript: boolean;
  locked: boolean;
  waiting_for_key: boolean;
  recording_kind?: string | null;
  interrupted: boolean;
}

export const LIST_WIDTH_KEY = 'tavik.library.listWidth';
export const MIN_LIST_WIDTH = 180;
export const MAX_LIST_WIDTH = 700;

/** Newest first; sessions of the same second keep the back end's order. */
export function sortNewestFirst(rows: SessionRow[]): SessionRow[] {
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => (b.row.created_at_unix_seconds ?? 0) - (a.row.created_at_unix_seconds ?? 0) || a.index - b.index)
    .map(({ row }) => row);
}

/** The sessions that carry every active filter tag; all of them without a filter. */
export function filterByTags(rows: SessionRow[], active: string[]): SessionRow[] {
  if (active.length === 0) return rows;
  return rows.filter((row) => active.every((id) => (row.tag_ids ?? []).includes(id)));
}

/**
 * The session shown on the right: the selected one while the filter keeps it, else the first
 * that is neither locked nor being recorded, else none.
 */
export function shownSession(filtered: SessionRow[], selected: string | null | undefined, recording: string | null | undefined): string | null {
  if (selected && filtered.some((row) => row.session_id === selected)) return selected;
  const first = filtered.find((row) => !row.locked && row.session_id !== recording);
  return first ? first.session_id : null;
}

/** The tags offered as filters: those of the cache that some session carries, in cache order. */
export function filterTags(tags: Tag[], rows: SessionRow[]): Tag[] {
  const carried = new Set(rows.flatMap((row) => row.tag_ids ?? []));
  return tags.filter((tag) => carried.has(tag.id));
}

/** A stored list width, accepted only when it is a number from 180 to 700. */
export function parseListWidth(stored: string | null): number | null {
  if (stored === null || stored.trim() === '') return null;
  const value = Number(stored);
  return Number.isFinite(value) && value >= MIN_LIST_WIDTH && value <= MAX_LIST_WIDTH ? value : null;
}

export function clampListWidth(px: number): number {
  return Math.min(MAX_LIST_WIDTH, Math.max(MIN_LIST_WIDTH, px));
}

/** The duration column: "…" while the session is still being finished. */
export function rowDuration(row: SessionRow, formatClock: (s: number | null | undefined) => string): string {
  if (row.finalized_at_unix_seconds === null || row.finalized_at_unix_seconds === undefined) return '…';
  return formatClock(row.duration_seconds);
}
