import type { SearchInput } from '../bridge/apiTypes';
import { snippetText } from './snippetText';

export interface SearchMatch {
  source: string;
  snippet: string;
}

export interface SearchHit {
  session_id: string;
  title: string;
  created_at_unix_seconds: number;
  match_source: string;
  matches: SearchMatch[];
}

export type MatchTab = 'transcript' | 'summary' | 'notes' | 'participants';

export const MATCH_SOURCE_LABELS: Record<string, { label: string; tab: MatchTab | null }> = {
  title: { label: 'title', tab: null },
  transcript: { label: 'transcript', tab: 'transcript' },
  summary: { label: 'summary', tab: 'summary' },
  notes: { label: 'notes', tab: 'notes' },
  action: { label: 'action item', tab: 'summary' },
  attendee: { label: 'attendee', tab: 'participants' },
  tag: { label: 'tag', tab: 'participants' },
  metadata: { label: '—', tab: null },
};

export function matchSource(source: string): { label: string; tab: MatchTab | null } {
  return Object.hasOwn(MATCH_SOURCE_LABELS, source) ? MATCH_SOURCE_LABELS[source] : { label: source, tab: null };
}

export function isQuestion(query: string): boolean {
  return query.trim().endsWith('?');
}

/** Words and "quoted phrases" of a query, in order. */
export function queryTerms(query: string): string[] {
  const terms: string[] = [];
  let current = '';
  let phrase = false;
  const end = () => {
    const term = current.trim();
    if (term !== '') terms.push(term);
    current = '';
  };
  for (const ch of query) {
    if (ch === '"') {
      end();
      phrase = !phrase;
    } else if (!phrase && /\s/.test(ch)) {
      end();
    } else {
      current += ch;
    }
  }
  end();
  return terms;
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** A case-insensitive pattern for the terms (taken literally), or none without terms. */
export function termPattern(terms: string[]): RegExp | null {
  return terms.length === 0 ? null : new RegExp(`(${terms.map(escape).join('|')})`, 'gi');
}

/** The text cut at the matches of the pattern: odd pieces are the matches. */
export function splitHighlights(text: string, pattern: RegExp | null): string[] {
  if (!pattern) return [text];
  return text.split(pattern);
}

/** A date input's text ("2024-05-01") as the start of that day on this computer's clock. */
export function localDayStart(date: string): number | null {
  const parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!parts) return null;
  return new Date(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3])).getTime() / 1000;
}

/** The last second of that local day (the next local midnight less one: right across clock changes). */
export function localDayEnd(date: string): number | null {
  const parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!parts) return null;
  return new Date(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3]) + 1).getTime() / 1000 - 1;
}

export interface SearchFilters {
  query: string;
  tagIds: string[];
  contactIds: string[];
  from: string;
  to: string;
}

/** The request: each field left out when empty. */
export function searchRequest(filters: SearchFilters): SearchInput {
  const request: SearchInput = {};
  const query = filters.query.trim();
  if (query !== '') request.query = query;
  if (filters.tagIds.length > 0) request.tag_ids = filters.tagIds;
  if (filters.contactIds.length > 0) request.contact_ids = filters.contactIds;
  const from = localDayStart(filters.from);
  if (from !== null) request.date_from = from;
  const to = localDayEnd(filters.to);
  if (to !== null) request.date_to = to;
  return request;
}

export function activeFilterCount(filters: SearchFilters): number {
  return filters.tagIds.length + filters.contactIds.length + (filters.from ? 1 : 0) + (filters.to ? 1 : 0);
}

// The sources cut from texts that may be written in Markdown.
const MARKDOWN_SOURCES = new Set(['transcript', 'summary', 'notes', 'action']);

/** A match's snippet as the row shows it: plain words, without Markdown syntax. */
export function shownSnippet(match: SearchMatch): string {
  const snippet = match.snippet ?? '';
  return MARKDOWN_SOURCES.has(match.source) ? snippetText(snippet, match.source === 'transcript') : snippet;
}

/**
 * Matches worth showing, with their snippets as shown: those that do not merely repeat the title,
 * and not those whose words were only the transcript file's frame.
 */
export function visibleMatches(hit: SearchHit): SearchMatch[] {
  const title = (hit.title || hit.session_id).trim().toLowerCase();
  return (hit.matches ?? [])
    .map((match) => ({ source: match.source, snippet: shownSnippet(match) }))
    .filter((match) => match.snippet.trim() !== '' && match.snippet.trim().toLowerCase() !== title);
}

export const EXCERPT_CHARS = 220;

/** A question source's excerpt (a piece of a transcript) as plain words, cut to its first 220 characters. */
export function cutExcerpt(text: string): string {
  const plain = snippetText(text, true);
  const chars = Array.from(plain);
  return chars.length > EXCERPT_CHARS ? `${chars.slice(0, EXCERPT_CHARS).join('')}…` : plain;
}
