import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

const hit = (over: Record<string, unknown> = {}) => ({
  session_id: 'sess-1',
  title: 'Pilot review',
  created_at_unix_seconds: 1_714_000_000,
  match_source: 'transcript',
  matches: [{ source: 'transcript', snippet: 'we set the ship date' }],
  ...over,
});

async function view(answers: Answers = {}, providerState = 'Configured') {
  vi.useFakeTimers();
  const page = await freshPage();
  page.fake.autoAnswer = (cmd, args) => {
    if (answers[cmd]) return answers[cmd](args);
    switch (cmd) {
      case 'builtin_model_status':
        return { model: { installed: false, capability: 'ok', id: 'm', bytes: 2_000_000_000 }, provider: { state: providerState } };
      case 'search_sessions':
        return [];
      case 'list_contacts':
        return [];
      case 'list_tags':
        return [];
      default:
        return null;
    }
  };
  const { SearchView } = await import('../src/search/SearchView');
  const { QaToast } = await import('../src/search/QaToast');
  const qa = await import('../src/search/qaStore');
  const toasts = await import('../src/toasts/toastStore');
  const openSession = vi.fn();
  const mount = () =>
    render(
      <>
        <SearchView openSession={openSession} goProviders={() => {}} />
        <QaToast openSearch={() => {}} />
      </>,
    );
  return { ...page, openSession, qa, toasts, mount };
}

const box = () => screen.getByPlaceholderText('Search your meetings, or end with ? to ask a question') as HTMLInputElement;
async function type(text: string) {
  await act(async () => {
    fireEvent.change(box(), { target: { value: text } });
    await flush();
  });
}
async function wait(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await flush();
  });
}

afterEach(() => {
  vi.useRealTimers();
  delete process.env.TZ;
});

describe('search view', () => {
  it('runs a keyword search 200 ms after the last key, and none in question mode', async () => {
    const { fake, mount } = await view();
    mount();
    await wait(200);
    const before = fake.callsOf('search_sessions').length;
    await type('design');
    await wait(150);
    await type('design review');
    await wait(150);
    expect(fake.callsOf('search_sessions').length).toBe(before);
    await wait(50);
    expect(fake.callsOf('search_sessions').at(-1)?.args).toEqual({ req: { query: 'design review' } });
    await type('what was decided?');
    await wait(400);
    expect(fake.callsOf('search_sessions').length).toBe(before + 1);
    expect(screen.getByText('Ask')).toBeTruthy();
  });

  it('asks a three-character question with Enter while the Ask button stays disabled', async () => {
    const { fake, mount } = await view();
    mount();
    await wait(10);
    await type('ok?');
    expect((screen.getByText('Ask') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      fireEvent.keyDown(box(), { key: 'Enter' });
      await flush();
    });
    expect(fake.callsOf('qa_ask_stream')[0].args.req).toEqual({ query: 'ok?' });
  });

  it('streams, then on deleting the question mark drops the answer and searches', async () => {
    const { fake, mount } = await view({ qa_ask_stream: () => ({ answer: 'We ship in May.', citations: [], indexed_sessions: 3, total_chunks: 40 }) });
    mount();
    await type('when do we ship?');
    await act(async () => {
      fireEvent.click(screen.getByText('Ask'));
      await flush();
    });
    expect(screen.getByText('Answer · 3 indexed · 40 chunks')).toBeTruthy();
    await type('when do we ship');
    expect(screen.queryByText('We ship in May.')).toBeNull();
    await wait(200);
    expect(fake.callsOf('search_sessions').at(-1)?.args).toEqual({ req: { query: 'when do we ship' } });
  });

  it('cancelling while tokens stream removes the card and the toast, and ignores what follows', async () => {
    const { fake, mount, toasts } = await view();
    mount();
    await type('what happened?');
    fake.autoAnswer = null;
    await act(async () => {
      fireEvent.click(screen.getByText('Ask'));
      await flush();
    });
    const channel = fake.callsOf('qa_ask_stream')[0].args.onToken as { deliver: (i: number, m: string) => void };
    await act(async () => channel.deliver(0, 'Partly '));
    expect(screen.getByText('Answer · streaming…')).toBeTruthy();
    expect(toasts.currentToasts().map((t) => t.title)).toContain('Asking AI…');
    await act(async () => fireEvent.click(screen.getByText('Cancel')));
    await act(async () => {
      channel.deliver(1, 'more');
      fake.answer('qa_ask_stream', { answer: 'late', citations: [], indexed_sessions: 1, total_chunks: 1 });
      await flush();
    });
    expect(screen.queryByText('Answer · streaming…')).toBeNull();
    expect(screen.queryByText('late')).toBeNull();
    expect(toasts.currentToasts().find((t) => t.id === 'qa-ask')).toBeUndefined();
  });

  it('shows a held question with its progress when the view is opened again', async () => {
    const { fake, mount, qa } = await view();
    fake.autoAnswer = null;
    await act(async () => qa.askQuestion('who owns the budget?'));
    const channel = fake.callsOf('qa_ask_stream')[0].args.onToken as { deliver: (i: number, m: string) => void };
    await act(async () => channel.deliver(0, 'Dana '));
    fake.autoAnswer = () => [];
    mount();
    await act(flush);
    expect(box().value).toBe('who owns the budget?');
    expect(screen.getByText('Dana')).toBeTruthy();
    expect(screen.getByText('Thinking…')).toBeTruthy();
  });

  it('drops the answer of a superseded keyword search', async () => {
    const held = new Map<string, (hits: unknown) => void>();
    const { mount } = await view({
      search_sessions: (args) =>
        new Promise((resolve) => held.set(String((args.req as { query?: string }).query ?? ''), resolve)),
    });
    mount();
    await type('alpha');
    await wait(200);
    await type('beta');
    await wait(200);
    await act(async () => {
      held.get('beta')?.([hit({ session_id: 'new', title: 'Beta sync' })]);
      await flush();
      held.get('alpha')?.([hit({ session_id: 'old', title: 'Alpha sync' })]);
      await flush();
    });
    expect(screen.getByText('Beta')).toBeTruthy();
    expect(screen.queryByText('Alpha')).toBeNull();
    expect(screen.getByText('1 match')).toBeTruthy();
  });

  it('shows search and question failures as their friendly text', async () => {
    const failure = { kind: 'Io', code: 'TAVIK-E031', message: 'index: unreadable', friendly: 'The search index could not be read' };
    const { mount } = await view({
      search_sessions: () => {
        throw failure;
      },
      qa_ask_stream: () => {
        throw { ...failure, friendly: 'No transcripts indexed yet. Record + transcribe a meeting first.' };
      },
    });
    mount();
    await wait(200);
    expect(screen.getByText('The search index could not be read (TAVIK-E031)')).toBeTruthy();
    expect(screen.queryByText('No matches')).toBeNull();
    await type('anything here?');
    await act(async () => {
      fireEvent.click(screen.getByText('Ask'));
      await flush();
    });
    expect(screen.getByText('No transcripts indexed yet. Record + transcribe a meeting first. (TAVIK-E031)')).toBeTruthy();
  });

  it('sends From and To as the start and the end of the local day', async () => {
    process.env.TZ = 'America/New_York';
    const { fake, mount } = await view();
    mount();
    await wait(200);
    fireEvent.click(screen.getByText('Filters ▾'));
    const [from, to] = [...document.querySelectorAll('input[type="date"]')] as HTMLInputElement[];
    await act(async () => fireEvent.change(from, { target: { value: '2024-05-01' } }));
    await wait(200);
    expect(fake.callsOf('search_sessions').at(-1)?.args).toEqual({ req: { date_from: Date.UTC(2024, 4, 1, 4) / 1000 } });
    await act(async () => {
      fireEvent.change(from, { target: { value: '' } });
      fireEvent.change(to, { target: { value: '2024-05-01' } });
    });
    await wait(200);
    expect(fake.callsOf('search_sessions').at(-1)?.args).toEqual({ req: { date_to: Date.UTC(2024, 4, 2, 4) / 1000 - 1 } });
    expect(screen.getByText('Hide filters ▴ (1 active)')).toBeTruthy();
  });

  it('hides a snippet that repeats the title and says when only metadata matched', async () => {
    const { mount } = await view({
      search_sessions: () => [hit({ title: 'Roadmap', match_source: 'metadata', matches: [{ source: 'title', snippet: ' roadmap ' }] })],
    });
    mount();
    await wait(200);
    expect(document.querySelectorAll('.search-hit__snippet')).toHaveLength(0);
    expect(screen.getByText('matched on metadata (date / tag filter)')).toBeTruthy();
  });

  it('shows markup, ampersands and right-to-left text of snippets as text, and a hit without title by its id', async () => {
    const { mount } = await view({
      search_sessions: () => [hit({ title: '', session_id: 'sess-9', matches: [{ source: 'notes', snippet: '<b>bold</b> & שלום (a+(b' }] })],
    });
    mount();
    await type('a+(b');
    await wait(200);
    const snippet = document.querySelector('.search-hit__snippet') as HTMLElement;
    expect(snippet.querySelector('b')).toBeNull();
    expect(snippet.textContent).toContain('<b>bold</b> & שלום (a+(b');
    expect(snippet.querySelector('mark')?.textContent).toBe('a+(b');
    expect(screen.getByText('sess-9')).toBeTruthy();
  });

  it('shows a transcript snippet as the words of the meeting, without Markdown or the file\'s headings', async () => {
    const { mount } = await view({
      search_sessions: () => [
        hit({ matches: [{ source: 'transcript', snippet: '…l (ggml-base.en)_ ## Chunk 1 [00:00:00] **Them**: we set the ship date …' }] }),
      ],
    });
    mount();
    await type('ship');
    await wait(200);
    const snippet = document.querySelector('.search-hit__snippet') as HTMLElement;
    expect(snippet.textContent).toBe('transcript [00:00:00] Them: we set the ship date …');
    expect(snippet.querySelector('mark')?.textContent).toBe('ship');
  });

  it('shows a question source as plain words, and a score that rounds to nothing as 0.00', async () => {
    const { mount } = await view({
      qa_ask_stream: () => ({
        answer: 'A',
        citations: [{ session_id: 's7', session_title: 'Budget', start_ms: 4000, excerpt: '[00:00:04] **Them**: The budget is approved.\n[00:00:09] **Me**: Good.', score: -0.001 }],
        indexed_sessions: 1,
        total_chunks: 1,
      }),
    });
    mount();
    await type('what about budget?');
    await act(async () => {
      fireEvent.click(screen.getByText('Ask'));
      await flush();
    });
    expect(document.querySelector('.qa-citation__excerpt')?.textContent).toBe('[00:00:04] Them: The budget is approved. [00:00:09] Me: Good.');
    expect(screen.getByText('score 0.00')).toBeTruthy();
    // The Part's eyebrow, one chunk said as one.
    expect(document.querySelector('.qa-card .eyebrow')?.textContent).toBe('Answer · 1 indexed · 1 chunk');
  });

  it('shows "No matches" for an empty library', async () => {
    const { mount } = await view();
    mount();
    await wait(200);
    expect(screen.getByText('No matches')).toBeTruthy();
    expect(screen.getByText('0 matches')).toBeTruthy();
  });

  it('opens a citation without a moment on the transcript tab without a seek, and cuts a long excerpt', async () => {
    const excerpt = 'x'.repeat(221);
    const { mount, openSession } = await view({
      qa_ask_stream: () => ({
        answer: 'A',
        citations: [
          { session_id: 's7', session_title: 'Budget', excerpt, score: 0.876 },
          { session_id: 's8', session_title: '', start_ms: 3_723_000, excerpt: 'short', score: 0.5 },
        ],
        indexed_sessions: 2,
        total_chunks: 9,
      }),
    });
    mount();
    await type('what about budget?');
    await act(async () => {
      fireEvent.click(screen.getByText('Ask'));
      await flush();
    });
    const first = screen.getByText('Budget');
    expect(first.getAttribute('title')).toBe('Open the recording');
    fireEvent.click(first);
    expect(openSession).toHaveBeenCalledWith('s7', { tab: 'transcript' });
    expect(screen.getByText(`${'x'.repeat(220)}…`)).toBeTruthy();
    expect(screen.getByText('score 0.88')).toBeTruthy();
    const second = screen.getByText('s8 · 01:02:03 ▸');
    fireEvent.click(second);
    expect(openSession).toHaveBeenLastCalledWith('s8', { tab: 'transcript', seekMs: 3_723_000 });
  });

  it('mirrors the question in a toast that goes 8 s after the answer, or 10 s after a failure', async () => {
    const { mount, qa, toasts, fake } = await view({ qa_ask_stream: () => ({ answer: 'A', citations: [], indexed_sessions: 1, total_chunks: 1 }) });
    mount();
    await act(async () => {
      qa.askQuestion('first?');
      await flush();
    });
    expect(toasts.currentToasts().find((t) => t.id === 'qa-ask')).toMatchObject({ severity: 'done', title: 'Answer ready', body: 'first?' });
    await wait(7900);
    expect(toasts.currentToasts().find((t) => t.id === 'qa-ask')).toBeDefined();
    await wait(200);
    expect(toasts.currentToasts().find((t) => t.id === 'qa-ask')).toBeUndefined();
    fake.autoAnswer = () => {
      throw { kind: 'Provider', code: 'TAVIK-E020', message: 'down', friendly: 'The AI provider is unreachable' };
    };
    await act(async () => {
      qa.askQuestion('second?');
      await flush();
    });
    expect(toasts.currentToasts().find((t) => t.id === 'qa-ask')).toMatchObject({ severity: 'error', title: 'Ask failed', body: 'The AI provider is unreachable (TAVIK-E020)' });
    await wait(10_100);
    expect(toasts.currentToasts().find((t) => t.id === 'qa-ask')).toBeUndefined();
  });

  it('asks a question once the first run made the built-in model the provider, without a status event', async () => {
    let chosen: string | null = null;
    const { mount, fake } = await view({
      builtin_model_status: () => ({
        model: { installed: true, capability: 'ok', id: 'm', bytes: 1 },
        provider: chosen === 'local' ? { state: 'Configured', provider: 'local', hint: null } : { state: 'None', provider: null, hint: null },
      }),
      machine_settings: () => ({ settings: { ai_provider: chosen, nerd_mode: false }, machine: 'm' }),
    });
    mount();
    await wait(10);
    expect(fake.callsOf('builtin_model_status')).toHaveLength(1);
    // The plan's apply chooses the built-in model; the page hears of it as a machine settings
    // change only (no "builtin-model:changed").
    chosen = 'local';
    await act(async () => {
      fake.emit('machine-settings:changed', { settings: { ai_provider: 'local', nerd_mode: false }, machine: 'm' });
      await flush();
    });
    // Another setting changing leaves the status alone.
    await act(async () => {
      fake.emit('machine-settings:changed', { settings: { ai_provider: 'local', nerd_mode: true }, machine: 'm' });
      await flush();
    });
    expect(fake.callsOf('builtin_model_status')).toHaveLength(2);
    await type('what was decided?');
    await act(async () => {
      fireEvent.click(screen.getByText('Ask'));
      await flush();
    });
    expect(screen.queryByText('Q&A needs an AI provider')).toBeNull();
    expect(fake.callsOf('qa_ask_stream')).toHaveLength(1);
  });

  it('opens the AI-required dialog for a question without a provider', async () => {
    const { mount, fake } = await view({}, 'Missing');
    mount();
    await type('anyone?');
    await act(async () => {
      fireEvent.click(screen.getByText('Ask'));
      await flush();
    });
    expect(screen.getByText('Q&A needs an AI provider')).toBeTruthy();
    expect(fake.callsOf('qa_ask_stream')).toHaveLength(0);
  });

  it.each([
    { hint: 'Downloading Gemma 4 E4B — 42%', line: 'Downloading Gemma 4 E4B — 42%' },
    { hint: null, line: "Tavik's model is still downloading." },
  ])('while the built-in model installs, a question says so ($line) and opens no dialog', async ({ hint, line }) => {
    const { mount, fake } = await view({
      builtin_model_status: () => ({ model: { installed: false, capability: 'ok', id: 'm', bytes: 1 }, provider: { state: 'Installing', provider: 'local', hint } }),
    });
    mount();
    await type('what was decided?');
    await act(async () => {
      fireEvent.click(screen.getByText('Ask'));
      await flush();
    });
    expect(document.querySelector('.meta--danger')?.textContent).toBe(line);
    expect(screen.queryByText('Q&A needs an AI provider')).toBeNull();
    expect(fake.callsOf('qa_ask_stream')).toHaveLength(0);
  });
});

describe('query terms', () => {
  it.each([
    ['"ship date" pilot', ['ship date', 'pilot']],
    ['design "ship date"', ['design', 'ship date']],
    ['  a+(b  ', ['a+(b']],
    ['""', []],
  ])('%j gives %j', async (query, terms) => {
    const { queryTerms, termPattern, splitHighlights } = await import('../src/search/searchRules');
    expect(queryTerms(query)).toEqual(terms);
    if (terms.length > 0) expect(splitHighlights(`x ${terms[0].toUpperCase()} y`, termPattern(terms))[1]).toBe(terms[0].toUpperCase());
  });

  it('highlights a quoted phrase as one and the other word separately', async () => {
    const { mount } = await view({ search_sessions: () => [hit({ title: 'Pilot: the ship date' })] });
    mount();
    await type('"ship date" pilot');
    await wait(200);
    const marks = [...document.querySelectorAll('.search-hit__title mark')].map((m) => m.textContent);
    expect(marks).toEqual(['Pilot', 'ship date']);
  });
});

describe('questions without the sentence-embedding model', () => {
  it('offers no Ask, says why in question mode, and keeps the keyword search', async () => {
    const { fake, mount } = await view({
      embedding_model_status: () => ({ state: 'missing', path: '/opt/tavik/models/embeddings/model.onnx', error: null }),
    });
    mount();
    await type('what about the budget');
    expect(screen.queryByText(/need Tavik’s sentence-embedding model/)).toBeNull();
    await type('what about the budget?');
    const ask = screen.getByText('Ask') as HTMLButtonElement;
    expect(ask.disabled).toBe(true);
    const note =
      'Questions across your meetings need Tavik’s sentence-embedding model, which is not on this computer (Tavik looks for it in /opt/tavik/models/embeddings/model.onnx). scripts/run fetches it when the network is there; Settings → Providers shows the command that fetches it. Keyword search works without it.';
    expect(screen.getByText(note)).toBeTruthy();
    expect(ask.title).toBe(note);
    await act(async () => {
      fireEvent.keyDown(box(), { key: 'Enter' });
      await flush();
    });
    expect(fake.callsOf('qa_ask_stream')).toEqual([]);
  });

  it('offers Ask while the model is in place', async () => {
    const { mount } = await view({
      embedding_model_status: () => ({ state: 'ready', path: '/opt/tavik/models/embeddings', error: null }),
    });
    mount();
    await type('what about the budget?');
    expect((screen.getByText('Ask') as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByText(/need Tavik’s sentence-embedding model/)).toBeNull();
  });
});
