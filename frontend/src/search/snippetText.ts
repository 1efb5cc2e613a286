// Search snippets and question sources as the user reads them. The back end cuts them from the
// stored Markdown files (transcript.md, notes, a summary written as Markdown), so they carry
// Markdown syntax and, for a transcript, the file's own frame: its title heading, the line naming
// the recogniser and the chunk headings. Shown, they read as the words themselves.

// The transcript file's frame, which is not the meeting's words. The title heading and the
// recogniser's line stand before the first turn, so a snippet that holds the recogniser's line,
// or the cut-off end of it, starts its words after it.
const RECOGNISER_LINE = /^[^\n]*?_Provider:[^\n]*?\)_(?=\s|$)/;
const RECOGNISER_LINE_END = /^…[^*[\]\n]*?\)_(?=\s|$)/;
const RECOGNISER_LINE_START = /(^|\s|…)(?:#{1,6}\s+Transcript:\s*\S*\s*)?_Provider:[^\n]*$/;
const CHUNK_HEADING = /(^|\s|…)#{1,6}\s+Chunk\s+\d+(?=\s|$)/g;

function withoutTranscriptFrame(text: string): string {
  let out = text;
  if (RECOGNISER_LINE.test(out)) out = out.replace(RECOGNISER_LINE, '');
  else out = out.replace(RECOGNISER_LINE_END, '');
  // Cut off inside the recogniser's line: only the title heading stood before it.
  const start = RECOGNISER_LINE_START.exec(out);
  if (start) out = out.slice(0, start.index);
  return out.replace(CHUNK_HEADING, '$1');
}

// Inline Markdown: emphasis marks around words, code ticks, links, and the marks that open a
// heading, a quote or a list item. Marks inside a word (snake_case, 2*3) stay.
function withoutMarkdown(text: string): string {
  return text
    .replace(/\[([^\]\n]*)\]\((?:[^()\s]|\([^()\s]*\))*\)/g, '$1')
    .replace(/\*\*|__/g, '')
    .replace(/(^|[\s([{"'“‘…])[*_](?=\S)/g, '$1')
    .replace(/(\S)[*_](?=$|[\s)\]}.,;:!?"'”’…])/g, '$1')
    .replace(/`+/g, '')
    .replace(/(^|\n)[ \t]*(?:#{1,6}|>|[-*+])[ \t]+/g, '$1')
    .replace(/(^|\s|…)#{1,6}[ \t]+/g, '$1');
}

/**
 * A snippet or excerpt of a Markdown text as plain words on one line, its cut marks kept; one of a
 * transcript also without the transcript file's frame (empty when it held nothing else).
 */
export function snippetText(text: string, fromTranscript: boolean): string {
  const plain = withoutMarkdown(fromTranscript ? withoutTranscriptFrame(text) : text)
    .replace(/\s+/g, ' ')
    .trim();
  return plain.replace(/…/g, '').trim() === '' ? '' : plain;
}

/** A question source's score with two decimals; a score that rounds to nothing reads 0.00, not -0.00. */
export function scoreText(score: unknown): string {
  const value = Number(score);
  if (!Number.isFinite(value)) return '—';
  const fixed = value.toFixed(2);
  return Number(fixed) === 0 ? '0.00' : fixed;
}
