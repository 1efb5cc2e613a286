import type { Editor, Extensions } from '@tiptap/core';
import Underline from '@tiptap/extension-underline';
import StarterKit from '@tiptap/starter-kit';
import { Markdown } from 'tiptap-markdown';

// Underline has no Markdown form: underlined words are written as plain text.
const PlainUnderline = Underline.extend({
  addStorage() {
    return { markdown: { serialize: { open: '', close: '' }, parse: {} } };
  },
});

/**
 * The document of the Markdown editor: the starter nodes and marks, read from and written to
 * Markdown. Raw HTML stays text, bare addresses become links and a single line break is a hard
 * break; pasted and copied text is not converted.
 */
export function markdownExtensions(): Extensions {
  return [
    StarterKit.configure({ underline: false }),
    PlainUnderline,
    Markdown.configure({
      html: false,
      tightLists: true,
      bulletListMarker: '-',
      linkify: true,
      breaks: true,
      transformPastedText: false,
      transformCopiedText: false,
    }),
  ];
}

export function markdownOf(editor: Editor): string {
  return (editor.storage as unknown as { markdown: { getMarkdown(): string } }).markdown.getMarkdown();
}
