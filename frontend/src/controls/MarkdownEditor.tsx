import { useEffect, useRef } from 'react';
import { EditorContent, useEditor } from '@tiptap/react';
import { markdownExtensions, markdownOf } from './markdownDocument';

export interface MarkdownEditorProps {
  value: string;
  onChange: (markdown: string) => void;
  autoFocus?: boolean;
  minHeight?: number;
  editable?: boolean;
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
    extensions: markdownExtensions(),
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
