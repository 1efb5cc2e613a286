import { describe, expect, it } from 'vitest';
import {
  cutQuestion,
  cutSnippet,
  endTimestamp,
  parseTranscriptMarkdown,
  speakerTint,
  targetTurn,
  timestampSeconds,
  untrimmedNote,
} from '../src/session/transcriptTurns';

const MD = [
  '# Weekly sync',
  '_Recorded on Monday_',
  '**Priya**: Let us start with the budget.',
  '[00:00:05] Me: Sounds good to me.',
  '[00:10:00] **Priya**: Shipping dates next.',
  'a line without a colon',
  '[00:10:42] Tom: The dates hold.',
  '',
].join('\n');

describe('transcript turns', () => {
  it('parses bold and plain speakers, skips headings and italic lines, keeps other lines plain', () => {
    expect(parseTranscriptMarkdown(MD)).toEqual([
      { ts: null, who: 'Priya', side: 'them', text: 'Let us start with the budget.' },
      { ts: '00:00:05', who: 'Me', side: 'me', text: 'Sounds good to me.' },
      { ts: '00:10:00', who: 'Priya', side: 'them', text: 'Shipping dates next.' },
      { ts: null, who: null, side: null, text: 'a line without a colon' },
      { ts: '00:10:42', who: 'Tom', side: 'them', text: 'The dates hold.' },
    ]);
  });

  it.each([
    ['01:02:03', 3723],
    ['00:10:42', 642],
    ['xx:01:00', 60],
    ['00:05', 300],
  ])('reads %s as %i seconds', (ts, seconds) => {
    expect(timestampSeconds(ts)).toBe(seconds);
  });

  it('targets the last timed turn at or before a seek position, the first timed turn before all', () => {
    const turns = parseTranscriptMarkdown(MD);
    expect(targetTurn(turns, 620_000, null)).toBe(2);
    expect(targetTurn(turns, 642_000, null)).toBe(4);
    expect(targetTurn(turns, 1_000, null)).toBe(1);
    expect(targetTurn(turns, 10_000_000, null)).toBe(4);
  });

  it('targets the first turn holding any word of the query, quotes counting as blanks', () => {
    const turns = parseTranscriptMarkdown(MD);
    expect(targetTurn(turns, null, '"DATES" hold')).toBe(2);
    expect(targetTurn(turns, null, "budget's")).toBe(0);
    expect(targetTurn(turns, null, 'nothing-here')).toBe(-1);
    expect(targetTurn(turns, null, '  ')).toBe(-1);
  });

  it('gives "Me" and empty names no tint and the same name the same tint', () => {
    expect(speakerTint('Me')).toBeNull();
    expect(speakerTint('')).toBeNull();
    expect(speakerTint('Priya')).toBe(speakerTint('Priya'));
    // h = 'A' = 65 → entry 65 mod 6 = 5.
    expect(speakerTint('A')).toBe('#EEE3D4');
  });

  it('cuts at the start of the next timed turn so the chosen turn stays whole', () => {
    const turns = parseTranscriptMarkdown(MD);
    const end = endTimestamp(turns, 2);
    expect(end).toBe('00:10:42');
    expect(timestampSeconds(end as string) * 1000).toBe(642_000);
    expect(endTimestamp(turns, 4)).toBeNull();
  });

  it('shows 90 characters whole and cuts 91 with an ellipsis', () => {
    expect(cutSnippet('x'.repeat(90))).toBe('x'.repeat(90));
    expect(cutSnippet('y'.repeat(91))).toBe(`${'y'.repeat(90)}…`);
  });

  it('asks a danger question only for deleting', () => {
    const split = cutQuestion('split', '00:10:00', 'Shipping dates next.');
    expect(split.title).toBe('Split into a new meeting at 00:10:00?');
    expect(split.danger).toBe(false);
    expect(split.body).toContain('Keeps this turn — “Shipping dates next.” — and everything before it.');
    const del = cutQuestion('delete', '00:10:00', 'x');
    expect(del.title).toBe('Delete everything after 00:10:00?');
    expect(del.confirmLabel).toBe('Delete from here');
    expect(del.danger).toBe(true);
    expect(del.body.endsWith('This cannot be undone.')).toBe(true);
  });

  it('names the log files a cut could not trim', () => {
    expect(untrimmedNote([])).toBe('');
    expect(untrimmedNote(['live_transcript.jsonl'])).toBe(
      ' The live transcript could not be trimmed and still holds the words after the cut.',
    );
    expect(untrimmedNote(['live_transcript.jsonl', 'telemetry.jsonl'])).toBe(
      ' The live transcript and live caption timings could not be trimmed and still hold the words after the cut.',
    );
  });
});
