import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { bench, describe } from 'vitest';
import { SearchHits } from '../src/search/SearchHits';
import type { SearchHit } from '../src/search/searchRules';
import { queryTerms, termPattern } from '../src/search/searchRules';

// The search view paints an answer of 10,000 hits: its first screen of rows must be on the page
// well within 100 ms. The anchor, measured in the same run, is React drawing the same 10,000
// titles as bare rows, the naive way.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const HITS: SearchHit[] = Array.from({ length: 10_000 }, (_, i) => ({
  session_id: `sess-${i}`,
  title: i % 97 === 0 ? '' : `Pilot review ${i}`,
  created_at_unix_seconds: 1_700_000_000 + i * 3600,
  match_source: 'transcript',
  matches: [
    { source: 'transcript', snippet: `we agreed the <b>ship date</b> & budget for pilot ${i}` },
    { source: 'notes', snippet: 'שלום pilot notes' },
  ],
}));
const PATTERN = termPattern(queryTerms('pilot "ship date"'));
const open = () => {};

function paint(node: React.ReactNode): void {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  act(() => root.render(node));
  act(() => root.unmount());
  host.remove();
}

describe('10,000 search hits', () => {
  bench('anchor: bare rows of the titles', () => {
    paint(
      <div>
        {HITS.map((hit) => (
          <div key={hit.session_id}>{hit.title || hit.session_id}</div>
        ))}
      </div>,
    );
  });

  bench('search view: first paint of the hits', () => {
    paint(<SearchHits hits={HITS} pattern={PATTERN} query='pilot "ship date"' openSession={open} />);
  });
});
