import type { Tag } from '../state/library';
import type { TagSuggestions } from '../gates/tagSuggestions';

// What the tag components compute: the palette, colour checks, the suggestions a session's
// combobox offers, and where a popup fits in the window.

export const TAG_PALETTE = [
  '#DD3131',
  '#EB760F',
  '#E0B406',
  '#73A923',
  '#2BA13B',
  '#1FA382',
  '#1C9AAB',
  '#1E81C8',
  '#3664E2',
  '#7B5AD8',
  '#B450CE',
  '#DD4099',
];

export const DEFAULT_TAG_COLOR = TAG_PALETTE[0];

export function isValidColor(text: string): boolean {
  return /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(text);
}

export interface TagSuggestion {
  tag: Tag;
  evidence: string;
}

/** The text that says why vocabulary suggests a tag: "term ×count" joined with "; ". */
export function vocabEvidenceText(evidence: unknown): string {
  if (typeof evidence === 'string') return evidence;
  if (!Array.isArray(evidence)) return '';
  return evidence
    .filter((item): item is { term: string; count: number } => typeof item === 'object' && item !== null)
    .map((item) => `${item.term} ×${item.count}`)
    .join('; ');
}

/**
 * The combobox's suggestions for a session: last-time tags first ("from last time"), then
 * vocabulary tags with their evidence; one entry per tag in the order of first appearance (a
 * later entry replaces the evidence), leaving out assigned tags and tags no longer listed.
 */
export function mergeTagSuggestions(record: TagSuggestions | null | undefined, tags: Tag[], assigned: string[]): TagSuggestion[] {
  if (!record) return [];
  const byId = new Map(tags.map((tag) => [tag.id, tag]));
  const merged: TagSuggestion[] = [];
  const add = (id: string, evidence: string) => {
    const tag = byId.get(id);
    if (!tag || assigned.includes(id)) return;
    const existing = merged.find((entry) => entry.tag.id === id);
    if (existing) existing.evidence = evidence;
    else merged.push({ tag, evidence });
  };
  for (const id of record.last_time?.tag_ids ?? []) add(id, 'from last time');
  for (const entry of record.vocab ?? []) add(entry.tag_id, vocabEvidenceText(entry.evidence));
  return merged;
}

export interface PopoverPosition {
  left: number;
  width: number;
  maxHeight: number;
  top?: number;
  bottom?: number;
}

const GAP_PX = 4;
const EDGE_PX = 12;

/** Below the anchor when there is room for the smaller of the limit and 160 px, or more room than above. */
export function popoverPlacement(
  anchor: { left: number; top: number; bottom: number; width: number },
  windowHeight: number,
  maxHeight: number,
): PopoverPosition {
  const below = windowHeight - anchor.bottom - EDGE_PX;
  const above = anchor.top - EDGE_PX;
  const goBelow = below >= Math.min(maxHeight, 160) || below >= above;
  const room = Math.max(0, Math.min(goBelow ? below : above, maxHeight));
  const base = { left: anchor.left, width: anchor.width, maxHeight: room };
  return goBelow ? { ...base, top: anchor.bottom + GAP_PX } : { ...base, bottom: windowHeight - anchor.top + GAP_PX };
}

/** "✦ Tags from last time: " with the first two names and a count of the others. */
export function lastTimeLabel(names: string[]): string {
  const first = names.slice(0, 2).join(', ');
  const more = names.length > 2 ? ` +${names.length - 2}` : '';
  return `✦ Tags from last time: ${first}${more}`;
}
