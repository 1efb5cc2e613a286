import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ProviderReadiness } from '../src/gates/featureGates';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

// The chapters panel says what stands in the way of chapters: "set one up" only when no
// provider is chosen; a chosen one that cannot run is named with the back end's reason.

async function panel(
  provider: ProviderReadiness,
  answer: unknown = null,
  chapters: unknown = null,
  machine: { nerd?: boolean; builtinUnsupported?: boolean; hasTranscript?: boolean } = {},
) {
  const page = await freshPage();
  page.fake.commands = new Set(['extract_session_chapters']);
  page.fake.autoAnswer = (name: string) => (name === 'extract_session_chapters' ? answer : null);
  const { ChaptersPanel } = await import('../src/session/ChaptersPanel');
  render(
    <ChaptersPanel
      chapters={chapters as Parameters<typeof ChaptersPanel>[0]['chapters']}
      sessionId="s1"
      onChanged={() => {}}
      disabled={false}
      hasTranscript={machine.hasTranscript ?? true}
      gated={false}
      jobRunning={false}
      provider={provider}
      onNavigateToProviders={() => {}}
      nerd={machine.nerd}
      builtinUnsupported={machine.builtinUnsupported}
    />,
  );
  return screen.getByText('Extract chapters') as HTMLButtonElement;
}

const SET_ONE_UP = /Chapters use your AI provider\. Set one up in/;

describe('chapters panel', () => {
  const cases: { name: string; provider: ProviderReadiness; line: string }[] = [
    {
      name: 'the built-in model on a computer without a graphics card',
      provider: { configured: false, state: 'Unsupported', provider: 'local', hint: 'Needs a graphics card with 6 GB of memory or more.' },
      line: 'Chapters use the built-in model. Needs a graphics card with 6 GB of memory or more.',
    },
    {
      name: 'the built-in model still downloading',
      provider: { configured: false, state: 'Installing', provider: 'local', hint: "Tavik's model is still downloading." },
      line: "Chapters use the built-in model. Tavik's model is still downloading.",
    },
    {
      name: 'a provider without its key',
      provider: { configured: false, state: 'Missing', provider: 'openai', hint: 'Add an API key for openai in Settings → Providers.' },
      line: 'Chapters use openai. Add an API key for openai in Settings → Providers.',
    },
  ];
  for (const c of cases) {
    it(`names the cause for ${c.name}`, async () => {
      const button = await panel(c.provider);
      const note = document.querySelector('.chapters-panel p.meta') as HTMLElement;
      expect(note.textContent).toBe(`${c.line} Settings → Providers`);
      expect(screen.queryByText(SET_ONE_UP)).toBeNull();
      expect(button.disabled).toBe(true);
      expect(button.title).toBe(c.line);
    });
  }

  it('asks for a provider to be set up when none is chosen', async () => {
    const button = await panel({
      configured: false,
      state: 'None',
      provider: null,
      hint: 'No AI provider selected. Set one up in Settings → Providers — or use the Copy buttons to paste into an LLM yourself.',
    });
    expect(document.querySelector('.chapters-panel p.meta')?.textContent).toBe(
      'Chapters use your AI provider. Set one up in Settings → Providers to enable this.',
    );
    expect(button.title).toBe('Chapters need an AI provider. Set one up in Settings → Providers.');
  });

  // Without Nerd Mode, on a computer that cannot run the built-in model, Providers offers nothing
  // to set up: the card says what would make chapters possible and sends nobody there.
  const NONE: ProviderReadiness = {
    configured: false,
    state: 'None',
    provider: null,
    hint: 'No AI provider selected. Set one up in Settings → Providers — or use the Copy buttons to paste into an LLM yourself.',
  };
  const machines = [
    { name: 'an audio-only meeting', hasTranscript: false },
    { name: 'a transcribed meeting', hasTranscript: true },
  ];
  for (const m of machines) {
    it(`names Nerd Mode, not Providers, for ${m.name} where Providers has nothing to set up`, async () => {
      await panel(NONE, null, null, { nerd: false, builtinUnsupported: true, hasTranscript: m.hasTranscript });
      const note = document.querySelector('.chapters-panel p.meta') as HTMLElement;
      const text =
        'Chapters use an AI provider, and this computer cannot run Tavik’s built-in model. To use a cloud provider, turn on Nerd Mode in Settings → Display, then open Providers.';
      expect(note.textContent).toBe(text);
      expect(screen.queryByText(SET_ONE_UP)).toBeNull();
      expect(document.querySelector('.chapters-panel .btn-link')).toBeNull();
      const button = document.querySelector('.chapters-panel .panel-card__head button') as HTMLButtonElement;
      expect(button.disabled).toBe(true);
      expect(button.title).toBe(text);
    });
  }

  it('keeps the way to Providers where it has something: Nerd Mode on, or a computer that can run the built-in model', async () => {
    for (const machine of [
      { nerd: true, builtinUnsupported: true },
      { nerd: false, builtinUnsupported: false },
    ]) {
      cleanup();
      await panel(NONE, null, null, machine);
      expect(document.querySelector('.chapters-panel p.meta')?.textContent).toBe(
        'Chapters use your AI provider. Set one up in Settings → Providers to enable this.',
      );
    }
  });

  it('offers the extraction with the built-in model and shows why nothing came of it', async () => {
    const button = await panel(
      { configured: true, state: 'Configured', provider: 'local', hint: null },
      { chapters: [], skipped: true, reason: 'no chapter starts at a time stamp of the transcript' },
    );
    expect(button.disabled).toBe(false);
    expect(screen.queryByText(SET_ONE_UP)).toBeNull();
    await act(async () => {
      fireEvent.click(button);
      await flush();
    });
    // The same sentence as for an extraction the finalize ran, not the bare reason.
    expect(screen.getByText('No chapters kept')).toBeTruthy();
    expect(document.querySelector('.chapters-panel .empty__body')?.textContent).toBe(
      'Tavik looked for this meeting’s chapters, but kept none: no chapter starts at a time stamp of the transcript. Extract them again from the transcript below, perhaps with another model.',
    );
    expect(document.querySelector('.chapters-panel .meta--danger')).toBeNull();
  });

  it('says a skipped extraction without a reason as its own line', async () => {
    const button = await panel({ configured: true, state: 'Configured', provider: 'local', hint: null }, { skipped: true, reason: null });
    await act(async () => {
      fireEvent.click(button);
      await flush();
    });
    expect(document.querySelector('.chapters-panel .meta--danger')?.textContent).toBe(
      'Chapter extraction was skipped — the transcript may be empty.',
    );
  });

  it('says that chapters were looked for when an earlier extraction, the finalize’s too, kept none', async () => {
    const button = await panel({ configured: true, state: 'Configured', provider: 'local', hint: null }, null, {
      chapters: [],
      skipped: { reason: 'no chapter starts at a time stamp of the transcript', at_unix_seconds: 1_700_000_000 },
    });
    expect(screen.queryByText('No chapters yet')).toBeNull();
    expect(screen.getByText('No chapters kept')).toBeTruthy();
    expect(document.querySelector('.chapters-panel .empty__body')?.textContent).toBe(
      'Tavik looked for this meeting’s chapters, but kept none: no chapter starts at a time stamp of the transcript. Extract them again from the transcript below, perhaps with another model.',
    );
    expect(button.textContent).toBe('Extract chapters');
    expect(button.disabled).toBe(false);
  });
});
