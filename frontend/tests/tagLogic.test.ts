import { describe, expect, it } from 'vitest';
import type { Tag } from '../src/state/library';
import { isValidColor, lastTimeLabel, mergeTagSuggestions, popoverPlacement, vocabEvidenceText } from '../src/tags/tagLogic';

const tag = (id: string): Tag => ({ id, name: `name-${id}`, color_hex: '#DD3131', use_count: 1, prompt_md: '', vocab_md: '' });
const TAGS = [tag('a'), tag('b'), tag('c'), tag('d')];

describe('tag logic', () => {
  it('merges last-time tags first, then vocabulary ones, one entry per tag', () => {
    const merged = mergeTagSuggestions(
      {
        last_time: { tag_ids: ['b', 'gone', 'a'] },
        vocab: [
          { tag_id: 'c', evidence: 'Aurora ×3' },
          { tag_id: 'b', evidence: 'NWL ×2' },
          { tag_id: 'd', evidence: 'x ×1' },
        ],
      },
      TAGS,
      ['d'],
    );
    expect(merged.map((s) => [s.tag.id, s.evidence])).toEqual([
      ['b', 'NWL ×2'],
      ['a', 'from last time'],
      ['c', 'Aurora ×3'],
    ]);
    expect(mergeTagSuggestions(null, TAGS, [])).toEqual([]);
  });

  it('writes vocabulary evidence as term ×count joined with "; "', () => {
    expect(vocabEvidenceText([{ term: 'NWL', count: 2 }, { term: 'Aurora', count: 1 }])).toBe('NWL ×2; Aurora ×1');
  });

  it.each([
    ['#abc', true],
    ['#A1B2C3', true],
    ['#abcd', false],
    ['abc', false],
    ['#ggg', false],
  ])('colour %s valid: %s', (text, valid) => {
    expect(isValidColor(text)).toBe(valid);
  });

  it('reads a last-time suggestion of four tags as two names and +2', () => {
    expect(lastTimeLabel(['A', 'B', 'C', 'D'])).toBe('✦ Tags from last time: A, B +2');
    expect(lastTimeLabel(['A'])).toBe('✦ Tags from last time: A');
  });

  it('opens a popup below when there is room and above near the bottom of the window', () => {
    const below = popoverPlacement({ left: 10, top: 100, bottom: 120, width: 200 }, 800, 240);
    expect(below).toEqual({ left: 10, width: 200, maxHeight: 240, top: 124 });
    const above = popoverPlacement({ left: 10, top: 700, bottom: 720, width: 200 }, 800, 240);
    expect(above).toEqual({ left: 10, width: 200, maxHeight: 240, bottom: 104 });
    // 150 px below (less than 160) but more than above: still below, capped to the room.
    const tight = popoverPlacement({ left: 0, top: 100, bottom: 638, width: 50 }, 800, 240);
    expect(tight.top).toBe(642);
    expect(tight.maxHeight).toBe(150);
  });
});
