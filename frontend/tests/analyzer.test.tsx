import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

const SESSIONS = [
  { session_id: 'old', title: 'Kickoff', created_at_unix_seconds: 100, has_transcript: true },
  { session_id: 'raw', title: 'Untranscribed', created_at_unix_seconds: 300, has_transcript: false, has_dedup: false },
  { session_id: 'new', title: 'Review', created_at_unix_seconds: 200, has_dedup: true },
];
const PROMPTS = [
  { id: 'builtin:tavik', name: 'Tavik style', directive_md: 'T', output: 'sectioned', builtin: true },
  { id: 'coach:1', name: 'Coaching', directive_md: 'Coach me', output: 'classic', builtin: true },
  { id: 'builtin:zoom', name: 'Zoom style', directive_md: 'Z', output: 'sectioned', builtin: true },
  { id: 'user:1', name: 'Mine', directive_md: 'My directive', output: 'classic', builtin: false },
  { id: 'builtin:otter', name: 'Otter style', directive_md: 'O', output: 'sectioned', builtin: true },
];

async function analyzer(answers: Answers = {}, providerState = 'Configured', providerHint: string | null = null) {
  const page = await freshPage();
  page.fake.autoAnswer = (cmd, args) => {
    if (answers[cmd]) return answers[cmd](args);
    switch (cmd) {
      case 'list_sessions':
        return SESSIONS;
      case 'list_prompts':
        return PROMPTS;
      case 'builtin_model_status':
        return { model: { capability: 'unsupported' }, provider: { state: providerState, hint: providerHint } };
      case 'run_analysis':
        return { prompt_name: 'Mine', generated_at_unix_seconds: 500, markdown: '# Result\n- one' };
      default:
        return null;
    }
  };
  const { AnalyzerView } = await import('../src/analyzer/AnalyzerView');
  const { ConfirmHost } = await import('../src/confirm/confirmService');
  const guard = await import('../src/root/leaveGuard');
  render(
    <>
      <AnalyzerView openSession={vi.fn()} goProviders={() => {}} startRecording={() => {}} />
      <ConfirmHost />
    </>,
  );
  await act(flush);
  await act(flush);
  return { ...page, guard };
}

async function pick(label: string, option: string) {
  fireEvent.click(screen.getByLabelText(label));
  await act(async () => {
    fireEvent.click(screen.getByRole('option', { name: option }));
    await flush();
  });
}

const directive = () => document.getElementById('analyzer-directive') as HTMLTextAreaElement;

beforeEach(() => localStorage.clear());

describe('analyzer', () => {
  it('offers the transcribed meetings newest first, and the summary styles after the other prompts', async () => {
    await analyzer();
    fireEvent.click(screen.getByLabelText('Meeting'));
    expect(screen.getAllByRole('option').map((o) => o.textContent?.split(' — ')[0])).toEqual(['Review', 'Kickoff']);
    fireEvent.click(screen.getByRole('combobox', { name: 'Meeting' }));
    fireEvent.click(screen.getByLabelText('Topic'));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Coaching', 'Mine', 'Tavik style', 'Zoom style', 'Otter style', 'Ad Hoc…']);
  });

  it('asks before leaving edited user prompt text, and staying keeps the edits', async () => {
    const { guard } = await analyzer();
    await pick('Topic', 'Mine');
    fireEvent.change(directive(), { target: { value: 'Edited' } });
    await act(flush);
    let answer: boolean | null = null;
    await act(async () => {
      void guard.confirmLeave().then((yes) => (answer = yes));
      await flush();
    });
    expect(screen.getByText('Discard unsaved prompt edits?')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText('Cancel'));
      await flush();
    });
    expect(answer).toBe(false);
    expect(directive().value).toBe('Edited');
  });

  it('runs an edited built-in prompt with its text, offering Save as… but not Save changes', async () => {
    const { fake } = await analyzer();
    await pick('Topic', 'Coaching');
    fireEvent.change(directive(), { target: { value: 'Coach me harder' } });
    expect(screen.queryByText('Save changes')).toBeNull();
    expect((screen.getByText('Save as…') as HTMLButtonElement).disabled).toBe(false);
    await act(async () => {
      fireEvent.click(screen.getByText('Run Analysis'));
      await flush();
    });
    expect(fake.callsOf('run_analysis')[0].args.req).toEqual({ session_id: 'new', directive_md: 'Coach me harder' });
    expect(screen.getByText('one')).toBeTruthy();
  });

  it('runs an unedited prompt by its id', async () => {
    const { fake } = await analyzer();
    await pick('Topic', 'Mine');
    await act(async () => {
      fireEvent.click(screen.getByText('Run Analysis'));
      await flush();
    });
    expect(fake.callsOf('run_analysis')[0].args.req).toEqual({ session_id: 'new', prompt_id: 'user:1' });
  });

  it('empties the text for Ad Hoc… and asks for a description when run empty', async () => {
    const { fake } = await analyzer();
    await pick('Topic', 'Ad Hoc…');
    expect(directive().value).toBe('');
    await act(async () => {
      fireEvent.click(screen.getByText('Run Analysis'));
      await flush();
    });
    expect(screen.getByText('Describe what this analysis should produce.')).toBeTruthy();
    expect(fake.callsOf('run_analysis')).toHaveLength(0);
  });

  it('keeps the text typed for Ad Hoc… while the prompt list is still on its way', async () => {
    let release: (list: unknown) => void = () => {};
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await analyzer({ list_prompts: () => held });
    await pick('Topic', 'Ad Hoc…');
    fireEvent.change(directive(), { target: { value: 'Check the ship date' } });
    await act(async () => {
      release(PROMPTS);
      await flush();
    });
    expect(screen.getByLabelText('Topic').textContent).toContain('Ad Hoc');
    expect(directive().value).toBe('Check the ship date');
  });

  it('falls back to the first prompt when the stored last topic was deleted', async () => {
    localStorage.setItem('tavik:analyzer:lastPrompt', 'user:deleted');
    await analyzer();
    expect(screen.getByLabelText('Topic').textContent).toContain('Coaching');
    expect(directive().value).toBe('Coach me');
  });

  it('opens the AI-required dialog when no provider is set up', async () => {
    const { fake } = await analyzer({}, 'None');
    await act(async () => {
      fireEvent.click(screen.getByText('Run Analysis'));
      await flush();
    });
    expect(screen.getByText('Analysis needs an AI provider')).toBeTruthy();
    expect(fake.callsOf('run_analysis')).toHaveLength(0);
  });

  it('saves changes to a user prompt under its own id with the trimmed text, and then asks nothing on leaving', async () => {
    const { fake, guard } = await analyzer();
    await pick('Topic', 'Mine');
    fireEvent.change(directive(), { target: { value: '  Sharper directive \n' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Save changes'));
      await flush();
    });
    expect(fake.callsOf('save_prompt').map((call) => call.args.req)).toEqual([
      { id: 'user:1', name: 'Mine', directive_md: 'Sharper directive', output: 'classic' },
    ]);
    expect(directive().value).toBe('Sharper directive');
    expect((screen.getByText('Save changes') as HTMLButtonElement).disabled).toBe(true);
    // Saved: nothing is left to lose, so neither a rail click nor a topic change asks.
    let answer: boolean | null = null;
    await act(async () => {
      void guard.confirmLeave().then((yes) => (answer = yes));
      await flush();
    });
    expect(answer).toBe(true);
    await pick('Topic', 'Coaching');
    expect(screen.queryByText('Discard unsaved changes?')).toBeNull();
    await pick('Topic', 'Mine');
    expect(directive().value).toBe('Sharper directive');
  });

  it.each([
    { choice: 'Cancel', topic: 'Mine', text: 'Edited' },
    { choice: 'Discard', topic: 'Coaching', text: 'Coach me' },
  ])('asks before another topic drops unsaved edits; $choice leaves $topic with "$text"', async ({ choice, topic, text }) => {
    await analyzer();
    await pick('Topic', 'Mine');
    fireEvent.change(directive(), { target: { value: 'Edited' } });
    await pick('Topic', 'Coaching');
    expect(screen.getByText('Discard unsaved changes?')).toBeTruthy();
    expect(screen.getByText('This prompt has unsaved edits.')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText(choice));
      await flush();
    });
    expect(screen.getByLabelText('Topic').textContent).toContain(topic);
    expect(directive().value).toBe(text);
  });

  it.each([
    { hint: 'Downloading Gemma 4 E4B — 42%', line: 'Downloading Gemma 4 E4B — 42%' },
    { hint: null, line: "Tavik's model is still downloading." },
  ])('while the built-in model installs, a run says so ($line) and opens no dialog', async ({ hint, line }) => {
    const { fake } = await analyzer({}, 'Installing', hint);
    await act(async () => {
      fireEvent.click(screen.getByText('Run Analysis'));
      await flush();
    });
    expect(document.querySelector('.meta--danger')?.textContent).toBe(line);
    expect(screen.queryByText('Analysis needs an AI provider')).toBeNull();
    expect(fake.callsOf('run_analysis')).toHaveLength(0);
  });

  it('saves a prompt under a new name and selects it', async () => {
    let prompts = PROMPTS;
    const { fake } = await analyzer({
      list_prompts: () => prompts,
      save_prompt: (args) => {
        const req = args.req as { name: string; directive_md: string; output: string };
        const saved = { id: 'user:2', builtin: false, ...req };
        prompts = [...PROMPTS, saved];
        return saved;
      },
    });
    await pick('Topic', 'Coaching');
    fireEvent.change(directive(), { target: { value: '  Tighter coaching  ' } });
    fireEvent.click(screen.getByText('Save as…'));
    fireEvent.change(screen.getByPlaceholderText('New prompt name'), { target: { value: ' Tight ' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Save'));
      await flush();
      await flush();
    });
    expect(fake.callsOf('save_prompt')[0].args.req).toEqual({ id: null, name: 'Tight', directive_md: 'Tighter coaching', output: 'classic' });
    expect(screen.getByLabelText('Topic').textContent).toContain('Tight');
  });
});

describe('AI-required dialog', () => {
  async function dialog(model: Record<string, unknown> | null, nerd = false, answers: Answers = {}) {
    const page = await freshPage();
    page.fake.autoAnswer = (cmd, args) => {
      if (answers[cmd]) return answers[cmd](args);
      if (cmd === 'builtin_model_status') return { model, provider: { state: 'None' } };
      if (cmd === 'machine_settings') return { settings: { nerd_mode: nerd }, machine: 'm' };
      return null;
    };
    const { AiRequiredDialog } = await import('../src/ai/AiRequiredDialog');
    const onClose = vi.fn();
    const onOpenProviders = vi.fn();
    const utils = render(<AiRequiredDialog open feature="Q&A" onClose={onClose} onOpenProviders={onOpenProviders} />);
    await act(flush);
    await act(flush);
    const rerender = (open: boolean) => utils.rerender(<AiRequiredDialog open={open} feature="Q&A" onClose={onClose} onOpenProviders={onOpenProviders} />);
    return { ...page, onClose, onOpenProviders, rerender, AiRequiredDialog };
  }
  const buttons = () => [...document.querySelectorAll('.modal__actions button')].map((b) => [b.textContent, b.className.includes('btn--primary')]);

  it('offers only Close, Open Providers and a primary API-key button where the model cannot run', async () => {
    await dialog({ capability: 'unsupported', installed: false });
    expect(buttons()).toEqual([
      ['Close', false],
      ['Open Providers', false],
      ['Get an API key ↗', true],
    ]);
    expect(screen.getByText('To use a cloud provider, turn on Nerd Mode in Settings → Display.')).toBeTruthy();
  });

  it('says in the dialog, with the address to copy, when no browser can show how to get an API key', async () => {
    const { fake } = await dialog({ capability: 'unsupported', installed: false }, false, {
      open_external: () => {
        throw { kind: 'Config', code: 'TAVIK-E014', message: 'open browser: No such file or directory (os error 2)', friendly: '' };
      },
    });
    const toasts = await import('../src/toasts/toastStore');
    fireEvent.click(screen.getByText('Get an API key ↗'));
    await act(flush);
    const address = fake.callsOf('open_external')[0].args.url as string;
    // The toasts wait under the dialog's scrim: the answer is in the dialog, within reach.
    expect(toasts.currentToasts()).toEqual([]);
    const note = screen.getByRole('alert');
    expect(note.closest('[role=dialog]')).toBeTruthy();
    expect(note.querySelector('.link-failed__title')?.textContent).toBe('No web browser could be opened');
    expect(note.querySelector('.link-failed__body')?.textContent).toBe(
      `No web browser could be opened on this computer to show how to get an API key. Open ${address} in a browser, or copy it with the button below.`,
    );
    await act(async () => {
      fireEvent.click(within(note).getByRole('button', { name: 'Copy address' }));
      await flush();
    });
    expect(fake.callsOf('shell:clipboard_write_text').map((call) => call.args.text)).toEqual([address]);
    expect(within(note).getByRole('button').textContent).toBe('Copied ✓');
  });

  it('forgets a failed link when the dialog opens again', async () => {
    const { rerender } = await dialog({ capability: 'unsupported', installed: false }, false, {
      open_external: () => {
        throw { kind: 'Config', code: 'TAVIK-E014', message: 'open browser: No such file or directory (os error 2)', friendly: '' };
      },
    });
    fireEvent.click(screen.getByText('Get an API key ↗'));
    await act(flush);
    expect(screen.getByRole('alert')).toBeTruthy();
    rerender(false);
    rerender(true);
    await act(flush);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers the download with its size, and leaves out the cloud hint in nerd mode', async () => {
    const { fake, onOpenProviders, onClose } = await dialog({ capability: 'ok', installed: false, id: 'llm-small', bytes: 2_147_483_648 }, true);
    expect(screen.queryByText('To use a cloud provider, turn on Nerd Mode in Settings → Display.')).toBeNull();
    const offer = screen.getByText(/^Use Tavik's built-in model \(/);
    fireEvent.click(offer);
    await act(flush);
    expect(fake.callsOf('download_queue_enqueue')[0].args).toEqual({ kind: 'llm', id: 'llm-small' });
    expect(onOpenProviders).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it('shows a failed switch to the built-in model, and no error after reopening', async () => {
    const { rerender } = await dialog({ capability: 'ok', installed: true, id: 'm' }, false, {
      set_ai_provider: () => {
        throw { kind: 'Config', code: 'TAVIK-E040', message: 'x', friendly: 'The model could not start' };
      },
    });
    await act(async () => {
      fireEvent.click(screen.getByText("Use Tavik's built-in model"));
      await flush();
    });
    expect(screen.getByText('The model could not start (TAVIK-E040)')).toBeTruthy();
    rerender(false);
    rerender(true);
    await act(flush);
    expect(screen.queryByText('The model could not start (TAVIK-E040)')).toBeNull();
  });
});
