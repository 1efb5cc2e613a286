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
