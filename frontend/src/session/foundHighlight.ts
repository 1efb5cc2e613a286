import { useEffect, type RefObject } from 'react';
import { queryWords } from './transcriptTurns';

/** How long a block found for a search stays marked. */
export const FOUND_MARK_MS = 2400;

/** The first paragraph, list item or heading (levels 1 to 3) of a Markdown view that holds a word. */
export function firstFoundBlock(root: ParentNode, words: string[]): HTMLElement | null {
  if (words.length === 0) return null;
  const blocks = ['p', 'li', 'h1', 'h2', 'h3'].map((tag) => `.markdown-view ${tag}`).join(', ');
  for (const block of root.querySelectorAll<HTMLElement>(blocks)) {
    const text = (block.textContent ?? '').toLowerCase();
    if (words.some((word) => text.includes(word))) return block;
  }
  return null;
}

/**
 * Scrolls the first block of the Markdown view under `root` that holds a word of `query` to the
 * centre on the next frame and marks it `md-found` for FOUND_MARK_MS. Runs again when `content`
 * changes (the text arrived or was reloaded); nothing while `active` is false.
 */
export function useFoundHighlight(root: RefObject<HTMLElement | null>, query: string | null, active: boolean, content: unknown) {
  useEffect(() => {
    const container = root.current;
    if (!active || !query || !container) return;
    let marked: HTMLElement | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      marked = firstFoundBlock(container, queryWords(query));
      if (!marked) return;
      if (typeof marked.scrollIntoView === 'function') marked.scrollIntoView({ block: 'center', behavior: 'smooth' });
      marked.classList.add('md-found');
      timer = setTimeout(() => marked?.classList.remove('md-found'), FOUND_MARK_MS);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
      marked?.classList.remove('md-found');
    };
  }, [root, query, active, content]);
}
