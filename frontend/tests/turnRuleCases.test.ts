import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { groupIntoTurns, orderLines, type Track, type VoicedLine } from '../src/record/turnRule';

// The table of turn-rule cases the back end's tests read as well: what the page groups must
// match the finished transcript, except where a case says the difference is meant.

interface CaseLine {
  track: Track;
  text: string;
  start_ms: number;
  end_ms: number;
  speaker: number | null;
}
interface CaseTurn {
  track: Track;
  speaker: number | null;
  start_ms: number;
  end_ms: number;
  text: string;
}
interface TurnCase {
  name: string;
  page?: string;
  lines: CaseLine[];
  turns: CaseTurn[];
  live?: { why: string; turns: CaseTurn[] };
}

const TABLE = join(process.cwd(), '..', 'tests', 'fixtures', 'turn_rule_cases.json');
const cases = (JSON.parse(readFileSync(TABLE, 'utf8')) as { cases: TurnCase[] }).cases;

const voiced = (lines: CaseLine[]): VoicedLine[] =>
  lines.map(({ track, text, start_ms, end_ms, speaker }) => ({ track, text, start_ms, end_ms, voice: speaker }));

const asCaseTurns = (turns: ReturnType<typeof groupIntoTurns>): CaseTurn[] =>
  turns.map(({ track, voice, start_ms, end_ms, text }) => ({ track, speaker: voice, start_ms, end_ms, text }));

describe('the shared turn-rule table', () => {
  it('holds cases, and every case the page skips or makes differently says why', () => {
    expect(cases.length).toBeGreaterThan(5);
    for (const c of cases) {
      if (c.page !== undefined) expect(c.page.startsWith('meant: ')).toBe(true);
      if (c.live !== undefined) expect(c.live.why.startsWith('meant: ')).toBe(true);
    }
  });

  for (const c of cases.filter((entry) => entry.page === undefined)) {
    it(`stored turns: ${c.name}`, () => {
      expect(asCaseTurns(groupIntoTurns(orderLines(voiced(c.lines)), false))).toEqual(c.turns);
    });
    it(`live captions: ${c.name}`, () => {
      expect(asCaseTurns(groupIntoTurns(orderLines(voiced(c.lines)), true))).toEqual((c.live ?? c).turns);
    });
  }
});
