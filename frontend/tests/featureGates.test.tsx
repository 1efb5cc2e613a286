import { act, render, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

async function gates() {
  const page = await freshPage();
  const module = await import('../src/gates/featureGates');
  return { ...page, ...module };
}

describe('feature gates', () => {
  it('hides the nerd-only sections and sends a hidden section to Recordings', async () => {
    const { visibleSections, sectionRedirect, viewRedirect } = await gates();
    expect(visibleSections(false)).toEqual([
      'Display', 'Recordings', 'Tags', 'Calendars', 'Mobile Sync', 'Prompts', 'Providers', 'Storage', 'Profile', 'About',
    ]);
    expect(visibleSections(true)).toHaveLength(13);
    expect(sectionRedirect(false, 'MCP')).toBe('Recordings');
    expect(sectionRedirect(true, 'MCP')).toBeNull();
    expect(sectionRedirect(false, 'Profile')).toBeNull();
    expect(viewRedirect(false, 'history')).toBe('library');
    expect(viewRedirect(true, 'history')).toBeNull();
    expect(viewRedirect(false, 'search')).toBeNull();
  });

  it.each([
    ['Configured', false],
    ['VaultLocked', false],
    ['loading', false],
    ['Missing', true],
    ['Installing', true],
    ['Unreachable', true],
    ['None', true],
    ['Unsupported', true],
  ])('provider state %s unusable: %s', async (state, unusable) => {
    const { providerUnusable } = await gates();
    expect(providerUnusable({ configured: state === 'Configured', state, provider: null, hint: null })).toBe(unusable);
  });

  it('reads the provider readiness from the built-in model status', async () => {
    const { fake, useProviderReadiness } = await gates();
    const { result } = renderHook(() => useProviderReadiness());
    expect(result.current).toEqual({ configured: false, state: 'loading', provider: null, hint: null });
    await act(async () => {
      fake.answer('builtin_model_status', { model: null, provider: { state: 'Configured', provider: 'local', hint: null } });
    });
    expect(result.current).toEqual({ configured: true, state: 'Configured', provider: 'local', hint: null });
  });

  it('keeps the AI jobs of the event and finds one by session and kind', async () => {
    const { fake, useAiJobs, aiJobFor } = await gates();
    const { result } = renderHook(() => useAiJobs());
    expect(result.current).toEqual([]);
    await act(async () => {
      fake.emit('ai-jobs:changed', [{ session_id: 's', kind: 'summary', started_at_unix_seconds: 1 }]);
    });
    expect(aiJobFor(result.current, 's', 'summary')?.started_at_unix_seconds).toBe(1);
    expect(aiJobFor(result.current, 's', 'chapters')).toBeUndefined();
  });
});

describe('tag suggestions', () => {
  it('caches per session, retries a failure on the next change of that session, and drops stale answers', async () => {
    const { fake } = await freshPage();
    const { useTagSuggestions } = await import('../src/gates/tagSuggestions');
    const seen: unknown[] = [];
    function Probe({ id }: { id: string | null }) {
      seen.push(useTagSuggestions(id));
      return null;
    }
    const view = render(<Probe id="s1" />);
    await flush();
    fake.answer('list_tags', []);
    fake.fail('tag_suggest_for_session', 'offline');
    await flush();
    expect(seen.at(-1)).toBeNull();

    const answer = { vocab: [{ tag_id: 't', evidence: 'budget' }], last_time: null };
    await act(async () => fake.emit('library:changed', { kind: 'updated', session_id: 'other' }));
    expect(fake.callsOf('tag_suggest_for_session')).toHaveLength(1);
    await act(async () => fake.emit('library:changed', { kind: 'updated', session_id: 's1' }));
    await act(async () => fake.answer('tag_suggest_for_session', answer));
    expect(seen.at(-1)).toEqual(answer);

    // Moving to another session drops the answer still on its way for the first.
    await act(async () => fake.emit('library:changed', { kind: 'updated', session_id: 's1' }));
    view.rerender(<Probe id="s2" />);
    await act(async () => fake.answer('tag_suggest_for_session', { vocab: [], last_time: { tag_ids: ['old'] } }));
    expect(seen.at(-1)).toBeNull();
    await act(async () => fake.answer('tag_suggest_for_session', { vocab: [], last_time: { tag_ids: ['s2'] } }));
    expect(seen.at(-1)).toEqual({ vocab: [], last_time: { tag_ids: ['s2'] } });

    // Back to the first session: its cached value at once, no fetch.
    const before = fake.callsOf('tag_suggest_for_session').length;
    view.rerender(<Probe id="s1" />);
    await waitFor(() => expect(seen.at(-1)).toEqual({ vocab: [], last_time: { tag_ids: ['old'] } }));
    expect(fake.callsOf('tag_suggest_for_session')).toHaveLength(before);
  });
});
