import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SummaryPanel, type SummaryPanelProps } from '../src/session/SummaryPanel';

function panel(overrides: Partial<SummaryPanelProps>) {
  const props: SummaryPanelProps = {
    summary: null,
    editing: false,
    editText: '',
    onEditText: vi.fn(),
    onStartEdit: vi.fn(),
    onCancelEdit: vi.fn(),
    onSaveEdit: vi.fn(),
    onGenerate: vi.fn(),
    busy: false,
    gated: false,
    message: null,
    provider: { configured: true, state: 'Configured', provider: 'builtin', hint: null },
    ...overrides,
  };
  render(<SummaryPanel {...props} />);
  return props;
}

describe('summary panel', () => {
  it('offers pasting when no provider can write one, with the back end hint in place of the state text', () => {
    panel({ provider: { configured: false, state: 'None', provider: null, hint: 'Pick a provider first.' }, editText: '  ' });
    expect(screen.getByText(/^Pick a provider first\./)).toBeTruthy();
    expect(screen.queryByText(/No AI provider selected/)).toBeNull();
    expect((screen.getByText('Save summary') as HTMLButtonElement).disabled).toBe(true);
  });

  const NONE_HINT =
    'No AI provider selected. Set one up in Settings → Providers — or use the Copy buttons to paste into an LLM yourself.';

  it('names Settings → Providers once when the back end hint names it, as the link', () => {
    const props = panel({
      provider: { configured: false, state: 'None', provider: null, hint: NONE_HINT },
      onNavigateToProviders: vi.fn(),
      nerd: true,
    });
    const line = document.querySelector('.summary-panel--paste p.meta') as HTMLElement;
    expect(line.textContent?.split('Settings → Providers')).toHaveLength(2);
    expect(line.textContent).toContain('Copy the transcript (Transcript tab → Copy) into any LLM and paste the result below.');
    fireEvent.click(screen.getByRole('button', { name: 'Settings → Providers' }));
    expect(props.onNavigateToProviders).toHaveBeenCalled();
  });

  it.each([
    [false, true, false],
    [false, false, true],
    [true, true, true],
  ])(
    'with Nerd Mode %s and a computer that cannot run the built-in model %s, offers configuring a provider there: %s',
    (nerd, unsupported, offersProviders) => {
      panel({
        provider: { configured: false, state: 'Unsupported', provider: 'local', hint: 'Needs a graphics card with 6 GB of memory or more.' },
        nerd,
        builtinUnsupported: unsupported,
      });
      const line = (document.querySelector('.summary-panel--paste p.meta') as HTMLElement).textContent ?? '';
      expect(line.startsWith('Needs a graphics card with 6 GB of memory or more. Copy the transcript')).toBe(true);
      expect(line.includes('or configure a provider in Settings → Providers.')).toBe(offersProviders);
      expect(line.includes('To use a cloud provider, turn on Nerd Mode in Settings → Display, then open Providers.')).toBe(!nerd);
    },
  );

  it('names Nerd Mode, not Providers, when no provider is chosen where Providers has nothing to offer', () => {
    panel({
      provider: { configured: false, state: 'None', provider: null, hint: NONE_HINT },
      onNavigateToProviders: vi.fn(),
      nerd: false,
      builtinUnsupported: true,
    });
    const line = (document.querySelector('.summary-panel--paste p.meta') as HTMLElement).textContent ?? '';
    expect(line).toBe(
      'Summaries use an AI provider, and this computer cannot run Tavik’s built-in model. To use a cloud provider, turn on Nerd Mode in Settings → Display, then open Providers. Copy the transcript (Transcript tab → Copy) into any LLM and paste the result below.',
    );
    expect(screen.queryByRole('button', { name: 'Settings → Providers' })).toBeNull();
  });

  it('greys out Generate while another AI task runs', () => {
    panel({ gated: true });
    const button = screen.getByText('Generate summary') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('Another AI task is still running');
  });

  it('shows the TL;DR in the call-out and neither the heading nor the TL;DR line in the body', () => {
    const props = panel({ summary: { markdown: '# Notes\n**TL;DR** Ship in May.\n\n## Decisions\n- Ship', tldr: 'Ship in May.' } });
    expect(document.querySelector('.tldr-callout')?.textContent).toBe('TL;DR. Ship in May.');
    const body = document.querySelector('.summary-panel__body') as HTMLElement;
    expect(body.textContent).toBe('DecisionsShip');
    fireEvent.click(body);
    expect(props.onStartEdit).toHaveBeenCalled();
  });

  it('shows a TL;DR and Markdown that decode to tags as literal text, never as elements', () => {
    // What the back end stores for a reply whose tldr was "&lt;script&gt;alert(1)&lt;/script&gt;".
    const tldr = '<script>alert(1)</script>';
    panel({
      summary: {
        markdown: `**TL;DR.** ${tldr}\n\n## Decisions\n\n- Keep <b>tags</b> & <img src=x onerror=alert(1)> out\n\n`,
        tldr,
      },
    });
    expect(document.querySelector('script, img, b')).toBeNull();
    expect(document.querySelector('.tldr-callout')?.textContent).toBe('TL;DR. <script>alert(1)</script>');
    const body = document.querySelector('.summary-panel__body') as HTMLElement;
    expect(body.textContent).toBe('DecisionsKeep <b>tags</b> & <img src=x onerror=alert(1)> out');
  });
});
