import { act, render, screen, waitFor } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FOUND_MARK_MS, firstFoundBlock, useFoundHighlight } from '../src/session/foundHighlight';
import { queryWords } from '../src/session/transcriptTurns';
import { freshPage } from './pageState';

const SUMMARY_MD = [
  '# Planning',
  '',
  'The team met on Monday.',
  '',
  '## Action items',
  '',
  '- Ann sends the figures',
  '- Bo asks for budget approval',
  '',
  'Budget approval is due in May.',
].join('\n');

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('a search hit in the summary', () => {
  it('reads the query as lower-case words, quotes as blanks', () => {
    expect(queryWords(' Budget "Approval\'s  ')).toEqual(['budget', 'approval', 's']);
    expect(queryWords('  ')).toEqual([]);
  });

  it('finds the first paragraph, list item or heading that holds any word', () => {
    document.body.innerHTML =
      '<div class="tldr-callout"><p>budget outside</p></div><div class="markdown-view"><h1>Planning</h1><p>Nothing here</p>' +
      '<ul><li>Bo asks for BUDGET approval</li></ul><h4>budget minor</h4><p>budget again</p></div>';
    expect(firstFoundBlock(document.body, ['budget'])?.textContent).toBe('Bo asks for BUDGET approval');
    expect(firstFoundBlock(document.body, ['nowhere', 'planning'])?.tagName).toBe('H1');
    expect(firstFoundBlock(document.body, ['minor'])).toBeNull();
    expect(firstFoundBlock(document.body, [])).toBeNull();
  });

  it('marks the block md-found for 2400 ms', () => {
    vi.useFakeTimers();
    function Probe() {
      const root = useRef<HTMLDivElement>(null);
      useFoundHighlight(root, 'approval', true, 'text');
      return (
        <div ref={root}>
          <div className="markdown-view">
            <p>first</p>
            <p data-testid="hit">approval due</p>
          </div>
        </div>
      );
    }
    render(<Probe />);
    const hit = screen.getByTestId('hit');
    expect(hit.classList.contains('md-found')).toBe(false);
    act(() => {
      vi.advanceTimersToNextFrame();
    });
    expect(hit.classList.contains('md-found')).toBe(true);
    act(() => {
      vi.advanceTimersByTime(FOUND_MARK_MS - 1);
    });
    expect(hit.classList.contains('md-found')).toBe(true);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(hit.classList.contains('md-found')).toBe(false);
    expect(FOUND_MARK_MS).toBe(2400);
  });

  it('opens the session on the summary tab with the matching action item marked', async () => {
    const { fake } = await freshPage();
    fake.autoAnswer = (cmd) => {
      switch (cmd) {
        case 'read_session':
          return { session_id: 's1', manifest_json: { created_at_unix_seconds: 1_700_000_000, chunks: [] }, transcript_md: '[00:00:01] Me: Hi.' };
        case 'session_meta_get':
          return { session_id: 's1', title: 'Weekly', tag_ids: [], attendees: [] };
        case 'summary_load':
          return { markdown: SUMMARY_MD, tldr: 'Planning.', user_edited: false };
        case 'list_session_speakers':
        case 'list_tags':
          return [];
        case 'builtin_model_status':
          return { provider: { state: 'Configured' } };
        default:
          return null;
      }
    };
    const { SessionPage } = await import('../src/session/SessionPage');
    render(
      <SessionPage
        sessionId="s1"
        focus={{ tab: 'summary', query: 'approval' }}
        onMetaChanged={() => {}}
        onStartSummarize={() => {}}
        isProcessing={false}
        onDeleted={() => {}}
      />,
    );
    const item = await screen.findByText('Bo asks for budget approval', {}, { timeout: 15000 });
    expect(document.querySelector('.detail-tabs__tab--on')?.textContent).toBe('summary');
    await waitFor(() => expect(item.closest('li')?.classList.contains('md-found')).toBe(true));
    expect(document.querySelectorAll('.md-found')).toHaveLength(1);
  });
});
