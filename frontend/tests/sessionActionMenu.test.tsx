import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { SessionActionMenuProps } from '../src/session/SessionActionMenu';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const INTEGRATIONS = [
  { id: 'wiki', name: 'Team wiki', enabled: true },
  { id: 'mail', name: 'Mail', enabled: true },
  { id: 'off', name: 'Switched off', enabled: false },
];

async function menu(overrides: Partial<SessionActionMenuProps>, nerd = false, integrations = INTEGRATIONS) {
  const { fake } = await freshPage();
  fake.autoAnswer = (cmd) => (cmd === 'list_integrations' ? integrations : null);
  const { SessionActionMenu } = await import('../src/session/SessionActionMenu');
  const props: SessionActionMenuProps = {
    hasSummary: true,
    busy: false,
    gated: false,
    provider: { configured: true, state: 'Configured', provider: 'builtin', hint: null },
    prompts: [
      { id: 'p1', name: 'Standard' },
      { id: 'p2', name: 'Sales call' },
    ],
    sentIntegrationIds: ['mail'],
    onEditSummary: vi.fn(),
    onRegenSummary: vi.fn(),
    onRegenTranscript: vi.fn(),
    onPolish: vi.fn(),
    onRepair: vi.fn(),
    onSplitHint: vi.fn(),
    onDeleteFromHint: vi.fn(),
    onExportMd: vi.fn(),
    onSendTo: vi.fn(),
    onDeleteRecording: vi.fn(),
    ...overrides,
  };
  render(<SessionActionMenu {...props} />);
  await act(flush);
  if (nerd) act(() => fake.emit('machine-settings:changed', { settings: { nerd_mode: true }, machine: 'm' }));
  fireEvent.click(screen.getByText('Action'));
  await act(flush);
  return props;
}

function item(text: string): HTMLButtonElement {
  return screen.getByRole('menuitem', { name: text }) as HTMLButtonElement;
}

function itemTexts(): string[] {
  return screen.getAllByRole('menuitem').map((element) => element.textContent ?? '');
}

describe('session action menu', () => {
  it('lists the everyday actions, greys out what the meeting cannot do, and closes on a choice', async () => {
    const props = await menu({ hasSummary: false });
    expect(itemTexts()).toEqual([
      '✎ Edit summary',
      '↻ Regen. Summary ◂',
      '↻ Regen. Transcript',
      '↗ Send To… ◂',
      '⇩ Export .md',
      '⇩ Export audio (.opus)',
      '⇩ Export audio (.wav)',
      '✕ Delete recording…',
    ]);
    expect(item('✎ Edit summary').disabled).toBe(true);
    expect(item('↻ Regen. Summary ◂').disabled).toBe(true);
    expect(item('⇩ Export audio (.wav)').disabled).toBe(true);
    expect(item('✕ Delete recording…').className).toBe('menu__item menu__item--danger');
    expect(item('⇩ Export .md').className).toBe('menu__item');
    fireEvent.click(item('⇩ Export .md'));
    expect(props.onExportMd).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('exports the chosen audio format and offers deleting the chat when the page can', async () => {
    const props = await menu({ onExportAudio: vi.fn(), onDeleteChat: vi.fn() });
    expect(item('✕ Delete chat…').className).toBe('menu__item menu__item--danger');
    fireEvent.click(item('⇩ Export audio (.wav)'));
    expect(props.onExportAudio).toHaveBeenCalledWith('wav');
    fireEvent.click(screen.getByText('Action'));
    await act(flush);
    fireEvent.click(item('⇩ Export audio (.opus)'));
    expect(props.onExportAudio).toHaveBeenLastCalledWith('opus');
  });

  it('shows the prompts and the enabled integrations in their sub-menus', async () => {
    const props = await menu({});
    fireEvent.click(item('↻ Regen. Summary ◂'));
    fireEvent.click(item('Sales call'));
    expect(props.onRegenSummary).toHaveBeenCalledWith('p2');
    fireEvent.click(screen.getByText('Action'));
    await act(flush);
    fireEvent.click(item('↗ Send To… ◂'));
    const sub = screen.getAllByRole('menu')[1];
    expect(within(sub).getAllByRole('menuitem').map((element) => element.textContent)).toEqual(['Team wiki', 'Mail ✓']);
    fireEvent.click(item('Team wiki'));
    expect(props.onSendTo).toHaveBeenCalledWith('wiki', 'Team wiki');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each([
    { nerd: true, note: 'Define in Settings > Integrations' },
    // The Integrations section shows only with Nerd Mode on: the note says how to reach it.
    { nerd: false, note: 'Turn on Nerd Mode in Settings → Display, then define one in Settings > Integrations' },
  ])('without an enabled integration, Send To points to where one is defined (Nerd Mode $nerd)', async ({ nerd, note }) => {
    await menu({}, nerd, [INTEGRATIONS[2]]);
    fireEvent.click(item('↗ Send To… ◂'));
    const sub = screen.getAllByRole('menu')[1];
    expect(within(sub).queryAllByRole('menuitem')).toEqual([]);
    expect(sub.textContent).toBe(note);
  });

  it('adds the repair and trimming actions in nerd mode, with polishing off without a usable provider', async () => {
    const props = await menu({ gated: true, provider: { configured: false, state: 'None', provider: null, hint: null } }, true);
    expect(itemTexts()).toContain('✚ Repair missing files');
    expect(item('✦ Polish Transcript').disabled).toBe(true);
    expect(item('↻ Regen. Summary ◂').title).toBe('Another AI task is still running');
    expect(item('⤨ Split into new meeting').title).toBe('Move everything after a point in the transcript into its own recording.');
    fireEvent.click(item('✂ Delete from a point…'));
    expect(props.onDeleteFromHint).toHaveBeenCalledTimes(1);
  });
});
