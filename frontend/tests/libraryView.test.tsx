import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Args } from '../src/bridge/transport';
import { freshPage } from './pageState';

const TAGS = [
  { id: 't1', name: 'Budget', color_hex: '#DD3131', use_count: 2, prompt_md: '', vocab_md: '' },
  { id: 't2', name: 'Hiring', color_hex: '#1E81C8', use_count: 1, prompt_md: '', vocab_md: '' },
  { id: 't3', name: 'Unused', color_hex: '#73A923', use_count: 0, prompt_md: '', vocab_md: '' },
];

function row(id: string, at: number, title: string | null, tagIds: string[]) {
  return {
    session_id: id,
    title,
    created_at_unix_seconds: at,
    finalized_at_unix_seconds: at + 100,
    duration_seconds: 95,
    tag_ids: tagIds,
    has_transcript: true,
    locked: false,
    waiting_for_key: false,
    interrupted: false,
  };
}

const TRANSCRIPT = '[00:00:01] **Priya**: Budget first.\n[00:10:00] Me: Dates next.\n[00:10:42] Tom: Dates hold.\n';

async function library(overrides: Record<string, (args: Args) => unknown> = {}) {
  const page = await freshPage();
  let rows = [row('old', 100, 'Old sync', ['t1']), row('new', 300, 'New sync', ['t1', 't2']), row('mid', 200, null, [])];
  page.fake.autoAnswer = (cmd, args) => {
    if (overrides[cmd]) return overrides[cmd](args);
    switch (cmd) {
      case 'list_sessions':
        return rows;
      case 'list_tags':
        return TAGS;
      case 'read_session':
        return { session_id: args.sessionId, manifest_json: JSON.stringify({ created_at_unix_seconds: 300, chunks: [{ duration_seconds: 95 }] }), transcript_md: TRANSCRIPT };
      case 'session_meta_get':
        return { session_id: args.sessionId, title: rows.find((r) => r.session_id === args.sessionId)?.title ?? null, tag_ids: [], attendees: [] };
      case 'list_session_speakers':
        return [];
      case 'delete_session':
        rows = rows.filter((r) => r.session_id !== args.sessionId);
        return null;
      case 'session_has_playback_audio':
        return false;
      default:
        return null;
    }
  };
  const { LibraryView } = await import('../src/library/LibraryView');
  const { ConfirmHost } = await import('../src/confirm/confirmService');
  const onSelect = vi.fn();
  const view = render(
    <>
      <LibraryView
        selectedSessionId={null}
        recordingSessionId={null}
        onSelect={onSelect}
        onStartRecording={() => {}}
        onStartSummarize={() => {}}
        processingSessionIds={[]}
        onEnterRecoveryKey={() => {}}
      />
      <ConfirmHost />
    </>,
  );
  return { ...page, onSelect, view };
}

const listed = () => [...document.querySelectorAll('.library__list .session-row')].map((el) => (el as HTMLElement).dataset.session);

describe('library view', () => {
  it('badges an interrupted meeting until it is finished', async () => {
    let finished = false;
    const { fake } = await library({
      list_sessions: () => [{ ...row('crashed', 400, 'Budget call', []), interrupted: true, finalized_at_unix_seconds: finished ? 500 : null }],
    });
    await waitFor(() => expect(listed()).toEqual(['crashed']), { timeout: 15000 });
    expect(screen.getByText('interrupted')).toBeTruthy();
    finished = true;
    await act(async () => fake.emit('library:changed', { kind: 'finalized', session_id: 'crashed' }));
    await waitFor(() => expect(screen.queryByText('interrupted')).toBeNull());
  });

  it('lists newest first, offers only carried tags as filters and narrows to sessions carrying every one', async () => {
    await library();
    // The first render loads the editor's modules, which takes a while on a busy machine.
    await waitFor(() => expect(listed()).toEqual(['new', 'mid', 'old']), { timeout: 15000 });
    expect(screen.getByText('Untitled')).toBeTruthy();
    const header = document.querySelector('.page-header') as HTMLElement;
    expect([...header.querySelectorAll('.tag-chip--button')].map((b) => b.textContent)).toEqual(['Budget', 'Hiring']);
    fireEvent.click(screen.getByRole('button', { name: 'Budget' }));
    expect(listed()).toEqual(['new', 'old']);
    fireEvent.click(screen.getByRole('button', { name: 'Hiring' }));
    expect(listed()).toEqual(['new']);
    fireEvent.click(screen.getByText('clear'));
    expect(listed()).toEqual(['new', 'mid', 'old']);
  });

  it('shows the first session without a selection and its transcript on the transcript tab', async () => {
    await library();
    await screen.findByRole('heading', { name: 'New sync' }, { timeout: 15000 });
    fireEvent.click(screen.getByRole('tab', { name: 'transcript' }));
    await screen.findByText('Budget first.');
    expect(document.querySelectorAll('.transcript-tab .turn').length).toBe(3);
  });

  it('deletes a session only after DELETE is typed, and the row goes', async () => {
    const { fake } = await library();
    await screen.findByRole('heading', { name: 'New sync' }, { timeout: 15000 });
    fireEvent.click(screen.getByRole('button', { name: /Action/ }));
    fireEvent.click(screen.getByText('✕ Delete recording…'));
    const confirm = screen.getByText('Delete') as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('DELETE'), { target: { value: 'DELETE' } });
    await act(async () => {
      fireEvent.click(confirm);
    });
    expect(fake.callsOf('delete_session').map((c) => c.args)).toEqual([{ sessionId: 'new' }]);
    await waitFor(() => expect(listed()).toEqual(['mid', 'old']));
  });

  it('says in plain words that the content key has not synced in yet', async () => {
    const { view } = await library();
    const { setContentKeyState } = await import('../src/vault/contentKeyState');
    act(() => setContentKeyState('missing'));
    await screen.findByText('Waiting for your other desktop');
    expect(
      screen.getByText(
        "This profile's encryption key has not synced in yet. You can keep recording; your recordings open once it arrives.",
      ),
    ).toBeTruthy();
    act(() => setContentKeyState('ok'));
    view.unmount();
  });

  // Every state the list passes through, as the DOM held it after each change.
  function watchList(): { seen: string[]; stop: () => void } {
    const seen: string[] = [];
    const note = () => seen.push(document.body.textContent ?? '');
    const observer = new MutationObserver(note);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    return { seen, stop: () => observer.disconnect() };
  }

  it.each([
    { case: 'a library with meetings', answer: [row('only', 100, 'Weekly sync', [])], after: 'Weekly sync', empty: false },
    { case: 'an empty library', answer: [], after: 'No meetings yet', empty: true },
  ])('says the list is loading until it arrives, then shows $case', async ({ answer, after, empty }) => {
    let arrive: (rows: unknown) => void = () => {};
    const watch = watchList();
    const { view } = await library({ list_sessions: () => new Promise((resolve) => (arrive = resolve)) });
    const list = document.querySelector('.library__list') as HTMLElement;
    expect(list.textContent).toBe('Loading…');
    expect(screen.queryByText('No meetings yet')).toBeNull();
    await act(async () => arrive(answer));
    await screen.findByText(after, { selector: '.library__list *' });
    expect(document.querySelector('.library__loading')).toBeNull();
    // The empty library's words were never in the page before the answer said so.
    expect(watch.seen.some((text) => text.includes('No meetings yet'))).toBe(empty);
    watch.stop();
    view.unmount();
  });

  it('shows the list it had, not the loading line, when mounted again', async () => {
    const { view } = await library();
    await waitFor(() => expect(listed()).toEqual(['new', 'mid', 'old']), { timeout: 15000 });
    view.unmount();
    const { LibraryView } = await import('../src/library/LibraryView');
    const again = render(
      <LibraryView
        selectedSessionId={null}
        recordingSessionId={null}
        onSelect={() => {}}
        onStartRecording={() => {}}
        onStartSummarize={() => {}}
        processingSessionIds={[]}
        onEnterRecoveryKey={() => {}}
      />,
    );
    expect(listed()).toEqual(['new', 'mid', 'old']);
    expect(document.querySelector('.library__loading')).toBeNull();
    again.unmount();
  });

  it('shows the load failure, and neither the loading line nor the empty library, when the first load fails', async () => {
    const { view } = await library({
      list_sessions: () => {
        throw { kind: 'Io', message: 'disk gone' };
      },
    });
    await screen.findByText(/Failed to load sessions: /);
    expect(document.querySelector('.library__loading')).toBeNull();
    expect(screen.queryByText('No meetings yet')).toBeNull();
    view.unmount();
  });

  it('lists the meetings once a load after a failed first one answers, and says the failure no longer', async () => {
    let fails = true;
    const { view, fake } = await library({
      list_sessions: () => {
        if (fails) throw { kind: 'Io', message: 'disk gone' };
        return [row('new', 300, 'New sync', [])];
      },
    });
    await screen.findByText(/Failed to load sessions: /);
    fails = false;
    // The user's retry, and a library change that lists it meanwhile, each end the failure.
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(listed()).toEqual(['new']), { timeout: 15000 });
    expect(screen.queryByText(/Failed to load sessions: /)).toBeNull();
    fails = true;
    await act(async () => fake.emit('encryption:keys_changed', {}));
    await screen.findByText(/Failed to load sessions: /);
    fails = false;
    await act(async () => fake.emit('library:changed', { kind: 'updated', session_id: 'new' }));
    await waitFor(() => expect(screen.queryByText(/Failed to load sessions: /)).toBeNull());
    expect(listed()).toEqual(['new']);
    view.unmount();
  });

  it('says the filter matches nothing only while the list has sessions', async () => {
    const { view } = await library({ list_sessions: () => [] });
    await screen.findByText('No meetings yet');
    expect(screen.queryByText('No meetings carry these tags')).toBeNull();
    view.unmount();
  });
});

describe('transcript cuts', () => {
  it('splits at the start of the next timed turn after confirming', async () => {
    const { fake } = await library({ split_session_at: () => ({ new_session_id: 'x', chunks_moved: 2, chunks_kept: 3, untrimmed_logs: [] }) });
    await screen.findByRole('heading', { name: 'New sync' }, { timeout: 15000 });
    fireEvent.click(screen.getByRole('tab', { name: 'transcript' }));
    const turn = (await screen.findByText('Dates next.')).closest('.turn') as HTMLElement;
    fireEvent.contextMenu(turn, { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByText('Split into new meeting'));
    // The question names where the cut falls: the next timed turn's start.
    await screen.findByText('Split into a new meeting at 00:10:42?');
    await act(async () => {
      fireEvent.click(screen.getByText('Split here'));
    });
    expect(fake.callsOf('split_session_at').map((c) => c.args)).toEqual([{ sessionId: 'new', cutMs: 642_000 }]);
    const { currentToasts } = await import('../src/toasts/toastStore');
    expect(currentToasts().map((t) => [t.id, t.severity, t.title])).toEqual([['cut-new', 'done', 'Split into a new meeting']]);
  });

  it('reports the last timed turn as having nothing after it, without asking', async () => {
    const { fake } = await library();
    await screen.findByRole('heading', { name: 'New sync' }, { timeout: 15000 });
    fireEvent.click(screen.getByRole('tab', { name: 'transcript' }));
    const turn = (await screen.findByText('Dates hold.')).closest('.turn') as HTMLElement;
    fireEvent.contextMenu(turn, { clientX: 10, clientY: 10 });
    await act(async () => {
      fireEvent.click(screen.getByText('Delete from here'));
    });
    const { currentToasts } = await import('../src/toasts/toastStore');
    expect(currentToasts()[0]).toMatchObject({ title: 'Could not trim', body: 'Nothing recorded after this turn.' });
    expect(fake.callsOf('truncate_session_after')).toEqual([]);
  });

  it('says again why the last timed turn cannot be split after the user closed the first answer', async () => {
    const { fake } = await library();
    await screen.findByRole('heading', { name: 'New sync' }, { timeout: 15000 });
    fireEvent.click(screen.getByRole('tab', { name: 'transcript' }));
    const turn = (await screen.findByText('Dates hold.')).closest('.turn') as HTMLElement;
    const { currentToasts, dismissToast } = await import('../src/toasts/toastStore');
    const pickSplit = async () => {
      fireEvent.contextMenu(turn, { clientX: 10, clientY: 10 });
      await act(async () => {
        fireEvent.click(screen.getByText('Split into new meeting'));
      });
    };
    await pickSplit();
    expect(currentToasts().map((t) => t.body)).toEqual(['Nothing recorded after this turn.']);
    // The user closes the card.
    act(() => dismissToast(currentToasts()[0].id, true));
    expect(currentToasts()).toEqual([]);
    await pickSplit();
    expect(currentToasts()).toHaveLength(1);
    expect(currentToasts()[0]).toMatchObject({ title: 'Could not split', body: 'Nothing recorded after this turn.' });
    expect(fake.callsOf('split_session_at')).toEqual([]);
  });
});
