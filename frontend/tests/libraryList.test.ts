import { describe, expect, it } from 'vitest';
import { formatClock } from '../src/state/format';
import {
  clampListWidth,
  filterByTags,
  filterTags,
  parseListWidth,
  rowDuration,
  shownSession,
  sortNewestFirst,
  type SessionRow,
} from '../src/library/libraryList';
import type { Tag } from '../src/state/library';

function row(id: string, at: number, extra: Partial<SessionRow> = {}): SessionRow {
  return {
    session_id: id,
    title: id,
    created_at_unix_seconds: at,
    finalized_at_unix_seconds: at + 60,
    duration_seconds: 60,
    tag_ids: [],
    has_transcript: true,
    locked: false,
    waiting_for_key: false,
    interrupted: false,
    ...extra,
  };
}

const tag = (id: string): Tag => ({ id, name: id, color_hex: '#DD3131', use_count: 1, prompt_md: '', vocab_md: '' });

describe('library list', () => {
  it('sorts newest first and keeps the back end order within one second', () => {
    const rows = [row('a', 10), row('b', 30), row('c', 10), row('d', 20)];
    expect(sortNewestFirst(rows).map((r) => r.session_id)).toEqual(['b', 'd', 'a', 'c']);
  });

  it('keeps only sessions that carry every active filter tag', () => {
    const rows = [row('a', 1, { tag_ids: ['t1'] }), row('b', 2, { tag_ids: ['t1', 't2'] }), row('c', 3, { tag_ids: ['t2'] })];
    expect(filterByTags(rows, []).length).toBe(3);
    expect(filterByTags(rows, ['t1']).map((r) => r.session_id)).toEqual(['a', 'b']);
    expect(filterByTags(rows, ['t1', 't2']).map((r) => r.session_id)).toEqual(['b']);
  });

  it('offers as filters only the cached tags some session carries, in cache order', () => {
    const rows = [row('a', 1, { tag_ids: ['t3', 't1'] })];
    expect(filterTags([tag('t1'), tag('t2'), tag('t3')], rows).map((t) => t.id)).toEqual(['t1', 't3']);
  });

  it('shows the selection while the filter keeps it, else the first unlocked one not being recorded', () => {
    const rows = [row('locked', 5, { locked: true }), row('rec', 4), row('b', 3), row('c', 2)];
    expect(shownSession(rows, 'c', 'rec')).toBe('c');
    expect(shownSession(rows, 'gone', 'rec')).toBe('b');
    expect(shownSession(rows, null, null)).toBe('rec');
    expect(shownSession([row('locked', 1, { locked: true })], null, null)).toBeNull();
  });

  it.each([
    [null, null],
    ['150', null],
    ['900', null],
    ['abc', null],
    ['180', 180],
    ['320.5', 320.5],
    ['700', 700],
  ])('reads the stored width %s as %s', (stored, width) => {
    expect(parseListWidth(stored)).toBe(width);
  });

  it('clamps a dragged width to 180..700', () => {
    expect(clampListWidth(20)).toBe(180);
    expect(clampListWidth(1200)).toBe(700);
    expect(clampListWidth(400)).toBe(400);
  });

  it('shows "…" while a session finishes and "—" for a finished one without length', () => {
    expect(rowDuration(row('a', 1, { finalized_at_unix_seconds: null }), formatClock)).toBe('…');
    expect(rowDuration(row('a', 1, { duration_seconds: 0 }), formatClock)).toBe('—');
    expect(rowDuration(row('a', 1, { duration_seconds: 3725 }), formatClock)).toBe('1:02:05');
  });
});
