import { useEffect, useRef } from 'react';
import { EditorContent, useEditor, type Editor } from '@tiptap/react';
import StarterKit from '@tiptap/starter-kit';
import Underline from '@tiptap/extension-underline';
import { Markdown } from 'tiptap-markdown';

export interface MarkdownEditorProps {
  value: string;
  onChange: (markdown: string) => void;
  autoFocus?: boolean;
  minHeight?: number;
  editable?: boolean;
}

// Underline has no Markdown form: underlined words are written as plain text.
const PlainUnderline = Underline.extend({
  addStorage() {
    return { markdown: { serialize: { open: '', close: '' }, parse: {} } };
  },
});

function markdownOf(editor: Editor): string {
  return (editor.storage as unknown as { markdown: { getMarkdown(): string } }).markdown.getMarkdown();
}

/**
 * A rich-text editor that reads and writes Markdown (session notes, the summary editor). Raw
 * HTML in the Markdown stays text, bare addresses become links and a single line break is a
 * hard break; pasted and copied text is not converted.
 */
export function MarkdownEditor({ value, onChange, autoFocus = false, minHeight = 220, editable = true }: MarkdownEditorProps) {
  const latestChange = useRef(onChange);
  latestChange.current = onChange;
  const editor = useEditor({
    extensions: [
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
    ],
    content: value,
    editable,
    autofocus: autoFocus ? 'end' : false,
    onUpdate: ({ editor: changed }) => latestChange.current(markdownOf(changed)),
  });

  // Outside changes replace the document only while the user is not typing in it.
  useEffect(() => {
    if (!editor || editor.isFocused) return;
    if (markdownOf(editor) === value) return;
    editor.commands.setContent(value, { emitUpdate: false });
  }, [editor, value]);

  useEffect(() => {
    editor?.setEditable(editable, false);
  }, [editor, editable]);

  return (
    <div className="md-editor" style={{ minHeight }} onClick={() => editor?.commands.focus()}>
      <EditorContent editor={editor} />
    </div>
  );
}
