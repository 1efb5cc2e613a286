import type { ReactNode } from 'react';

// A deliberately small Markdown renderer: three heading levels, bullet lists, paragraphs, bold
// and italic. Everything else stays plain text, so model output and stored documents can never
// bring their own markup into the page.

export type MarkdownBlock =
  | { kind: 'h1' | 'h2' | 'h3' | 'p'; text: string }
  | { kind: 'ul'; items: string[] };

const HEADINGS: [string, 'h1' | 'h2' | 'h3'][] = [
  ['### ', 'h3'],
  ['## ', 'h2'],
  ['# ', 'h1'],
];

function blank(line: string): boolean {
  return line.trim() === '';
}

function endsParagraph(line: string): boolean {
  return blank(line) || /^#{1,3}\s/.test(line) || line.startsWith('- ');
}

export function parseMarkdown(source: string): MarkdownBlock[] {
  const lines = source.replace(/\r\n/g, '\n').split('\n');
  const blocks: MarkdownBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (blank(line)) {
      i += 1;
      continue;
    }
    const heading = HEADINGS.find(([marker]) => line.startsWith(marker));
    if (heading) {
      blocks.push({ kind: heading[1], text: line.slice(heading[0].length) });
      i += 1;
      continue;
    }
    if (line.startsWith('- ')) {
      const items: string[] = [];
      while (i < lines.length && lines[i].startsWith('- ')) {
        items.push(lines[i].slice(2));
        i += 1;
      }
      blocks.push({ kind: 'ul', items });
      continue;
    }
    const taken = [line];
    i += 1;
    while (i < lines.length && !endsParagraph(lines[i])) {
      taken.push(lines[i]);
      i += 1;
    }
    blocks.push({ kind: 'p', text: taken.join(' ') });
  }
  return blocks;
}

const EMPHASIS = /\*\*([^*]+)\*\*|_([^_]+)_/g;

/** Bold between double asterisks and italic between underscores; the rest as plain text. */
export function renderInline(text: string): ReactNode[] {
  const parts: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(EMPHASIS)) {
    const at = match.index ?? 0;
    if (at > last) parts.push(text.slice(last, at));
    if (match[1] !== undefined) parts.push(<strong key={at}>{match[1]}</strong>);
    else parts.push(<em key={at}>{match[2]}</em>);
    last = at + match[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

export interface MarkdownViewProps {
  text: string;
  mono?: boolean;
}

export function MarkdownView({ text, mono = false }: MarkdownViewProps) {
  const blocks = parseMarkdown(text ?? '');
  return (
    <div className={mono ? 'markdown-view markdown-view--mono' : 'markdown-view'}>
      {blocks.map((block, index) => {
        if (block.kind === 'ul') {
          return (
            <ul key={index}>
              {block.items.map((item, n) => (
                <li key={n}>{renderInline(item)}</li>
              ))}
            </ul>
          );
        }
        const Tag = block.kind;
        return <Tag key={index}>{renderInline(block.text)}</Tag>;
      })}
    </div>
  );
}
