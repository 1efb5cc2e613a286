import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const TAGS = [
  { id: 't1', name: 'Budget', color_hex: '#DD3131', use_count: 4, prompt_md: '', vocab_md: '' },
  { id: 't2', name: 'Hiring', color_hex: '#1E81C8', use_count: 1, prompt_md: '', vocab_md: '' },
];

async function combobox(suggested = false) {
  const page = await freshPage();
  const created = { id: 't9', name: 'Roadmap', color_hex: '#DD3131', use_count: 0, prompt_md: '', vocab_md: '' };
  page.fake.autoAnswer = (cmd, args) => {
    if (cmd === 'list_tags') return TAGS;
    if (cmd === 'search_tags') return TAGS.filter((t) => t.name.toLowerCase().includes(String(args.query).toLowerCase()));
    if (cmd === 'create_tag') return created;
    return null;
  };
  const { TagCombobox } = await import('../src/tags/TagCombobox');
  const onPick = vi.fn();
  const suggestions = suggested ? [{ tag: TAGS[1], evidence: 'from last time' }] : [];
  render(<TagCombobox exclude={[]} onPick={onPick} suggestions={suggestions} onDismissSuggestion={() => {}} />);
  await act(flush);
  return { ...page, onPick, created };
}

const input = () => screen.getByPlaceholderText('+ add tag');

describe('tag combobox', () => {
  it('offers no create row for an existing name with other capitals', async () => {
    await combobox();
    fireEvent.focus(input());
    fireEvent.change(input(), { target: { value: 'budget' } });
    await screen.findByText('4×');
    expect(screen.queryByText(/\+ create/)).toBeNull();
  });

  it('lists suggestions apart and leaves them out of All tags until a query is typed', async () => {
    await combobox(true);
    fireEvent.focus(input());
    await screen.findByText('All tags');
    const all = [...document.querySelectorAll('.tag-combobox__pop > .menu__item:not(.tag-combobox__suggested)')].map((el) => el.textContent);
    expect(all).toEqual(['Budget4×']);
    fireEvent.change(input(), { target: { value: 'hir' } });
    await waitFor(() => expect(screen.queryByText('Suggested')).toBeNull());
    await screen.findByText('1×');
  });

  it('creates a new tag with the chosen colour and hands it on', async () => {
    const { fake, onPick, created } = await combobox();
    fireEvent.focus(input());
    fireEvent.change(input(), { target: { value: ' Roadmap ' } });
    fireEvent.click(await screen.findByText('+ create "Roadmap"'));
    fireEvent.click(screen.getByLabelText('#1E81C8'));
    await act(async () => {
      fireEvent.click(screen.getByText('Create & add'));
    });
    expect(fake.callsOf('create_tag').map((c) => c.args)).toEqual([{ req: { name: 'Roadmap', color_hex: '#1E81C8' } }]);
    expect(onPick).toHaveBeenCalledWith(created);
    expect(document.querySelector('.tag-combobox__pop')).toBeNull();
  });

  it('adds the typed tag on Enter: an existing one at once, a new one after its colour', async () => {
    const { fake, onPick, created } = await combobox();
    fireEvent.focus(input());
    fireEvent.change(input(), { target: { value: 'budget' } });
    await screen.findByText('4×');
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(onPick).toHaveBeenCalledWith(TAGS[0]);
    expect(fake.callsOf('create_tag')).toHaveLength(0);

    fireEvent.focus(input());
    fireEvent.change(input(), { target: { value: 'Roadmap' } });
    await screen.findByText('+ create "Roadmap"');
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(screen.getByText('Color for "Roadmap"')).toBeTruthy();
    expect(screen.getByText('Enter adds it in this color.')).toBeTruthy();
    expect(fake.callsOf('create_tag')).toHaveLength(0);
    await act(async () => {
      fireEvent.keyDown(input(), { key: 'Enter' });
    });
    expect(fake.callsOf('create_tag').map((c) => c.args)).toEqual([{ req: { name: 'Roadmap', color_hex: '#DD3131' } }]);
    expect(onPick).toHaveBeenLastCalledWith(created);
  });

  it('does nothing on Enter with an empty field', async () => {
    const { fake, onPick } = await combobox();
    fireEvent.focus(input());
    fireEvent.keyDown(input(), { key: 'Enter' });
    await act(flush);
    expect(onPick).not.toHaveBeenCalled();
    expect(fake.callsOf('create_tag')).toHaveLength(0);
  });
});
