import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MarkdownView, parseMarkdown } from '../src/markdown/MarkdownView';

describe('parseMarkdown', () => {
  it.each([
    ['headings of three levels', '# A\r\n## B\n### C', [
      { kind: 'h1', text: 'A' },
      { kind: 'h2', text: 'B' },
      { kind: 'h3', text: 'C' },
    ]],
    ['a fourth level is a paragraph', '#### D', [{ kind: 'p', text: '#### D' }]],
    ['paragraph lines join with single blanks up to a blank line', 'one\ntwo\n\nthree', [
      { kind: 'p', text: 'one two' },
      { kind: 'p', text: 'three' },
    ]],
    ['a heading or an item ends a paragraph', 'text\n## H\nmore\n- item\n- next\nafter', [
      { kind: 'p', text: 'text' },
      { kind: 'h2', text: 'H' },
      { kind: 'p', text: 'more' },
      { kind: 'ul', items: ['item', 'next'] },
      { kind: 'p', text: 'after' },
    ]],
    ['"#x" without a blank does not end a paragraph', 'a\n#x', [{ kind: 'p', text: 'a #x' }]],
  ])('%s', (_name, source, wanted) => {
    expect(parseMarkdown(source)).toEqual(wanted);
  });
});

describe('MarkdownView', () => {
  it('renders bold and italic and nothing else as markup', () => {
    const { container } = render(
      <MarkdownView text={'A **bold** and _it_ <img src=x onerror=alert(1)> [link](http://x) `code`'} />,
    );
    const p = container.querySelector('p');
    expect(p?.querySelector('strong')?.textContent).toBe('bold');
    expect(p?.querySelector('em')?.textContent).toBe('it');
    expect(container.querySelector('img, a, code')).toBeNull();
    expect(p?.textContent).toContain('<img src=x onerror=alert(1)> [link](http://x) `code`');
  });

  it('marks the monospace form', () => {
    const { container } = render(<MarkdownView text="x" mono />);
    expect(container.firstElementChild?.className).toBe('markdown-view markdown-view--mono');
  });
});
