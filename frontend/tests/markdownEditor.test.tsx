import { Editor } from '@tiptap/core';
import { describe, expect, it } from 'vitest';
import { markdownExtensions, markdownOf } from '../src/controls/markdownDocument';

function roundTrip(markdown: string): string {
  const editor = new Editor({ extensions: markdownExtensions(), content: markdown });
  const out = markdownOf(editor);
  editor.destroy();
  return out;
}

describe('markdown editor document', () => {
  it.each([
    ['* one\n* two', '- one\n- two'],
    ['# Title\n\nSome **bold** and _italic_ text', '# Title\n\nSome **bold** and *italic* text'],
    ['line one\nline two', 'line one\\\nline two'],
    ['<b>not html</b>', '&lt;b&gt;not html&lt;/b&gt;'],
    ['~~gone~~ and `code`', '~~gone~~ and `code`'],
    ['> quoted', '> quoted'],
    ['---', '---'],
    ['see https://example.org now', 'see <https://example.org> now'],
  ])('reads %j and writes %j', (input, output) => {
    expect(roundTrip(input)).toBe(output);
  });

  it('writes an ordered list right after another with "1) " and keeps numbers aligned', () => {
    expect(roundTrip('1. a\n2. b\n\n\n1) c')).toBe('1. a\n2. b\n\n\n1) c');
    expect(roundTrip('8. a\n9. b\n10. c')).toBe(' 8. a\n 9. b\n10. c');
  });

  it('loads a task item as an ordinary item whose brackets are written escaped', () => {
    expect(roundTrip('- [ ] task')).toBe('- \\[ \\] task');
  });
});
