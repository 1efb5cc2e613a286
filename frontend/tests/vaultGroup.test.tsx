import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshPage } from './pageState';

const LONG = 'correct horse battery staple';

async function group(kind: string) {
  const page = await freshPage();
  const { VaultGroup, addPassphraseProblem, changePassphraseProblem } = await import('../src/settings/VaultGroup');
  const lock = vi.fn();
  render(<VaultGroup onLock={lock} />);
  await act(async () => page.fake.answer('vault_kind', kind));
  return { ...page, lock, addPassphraseProblem, changePassphraseProblem };
}

afterEach(() => vi.useRealTimers());

describe('VaultGroup checks', () => {
  it('checks length first, then the confirmation, then sameness', async () => {
    const { addPassphraseProblem, changePassphraseProblem } = await group('machine');
    expect(addPassphraseProblem('x'.repeat(21), 'different')).toBe('Passphrase must be at least 22 characters.');
    expect(addPassphraseProblem('x'.repeat(22), 'y'.repeat(22))).toBe("Passphrase + confirmation don't match.");
    expect(addPassphraseProblem('x'.repeat(22), 'x'.repeat(22))).toBeNull();
    expect(changePassphraseProblem('cur', 'x'.repeat(21), 'nope')).toBe('New passphrase must be at least 22 characters.');
    expect(changePassphraseProblem('cur', LONG, 'nope')).toBe("New passphrase + confirmation don't match.");
    expect(changePassphraseProblem(LONG, LONG, LONG)).toBe('New passphrase must differ from the current one.');
  });
});

describe('VaultGroup', () => {
  it('adds a passphrase, shows the back end strength refusal, and clears the success line after 4 s', async () => {
    const { fake } = await group('machine');
    fireEvent.click(screen.getByText('Add a passphrase…'));
    const next = screen.getByPlaceholderText('New passphrase');
    const confirm = screen.getByPlaceholderText('Confirm passphrase');
    fireEvent.change(next, { target: { value: 'aaaaaaaaaaaaaaaaaaaaaa' } });
    fireEvent.change(confirm, { target: { value: 'aaaaaaaaaaaaaaaaaaaaaa' } });
    fireEvent.keyDown(confirm, { key: 'Enter' });
    expect(screen.getByText('Migrating…')).toBeTruthy();
    fake.fail('switch_vault_mode', {
      kind: 'Config',
      code: 'TAVIK-E014',
      message: 'config: passphrase too weak (score 0/4): This is a very common password.',
      friendly: 'passphrase too weak (score 0/4): This is a very common password.',
    });
    await screen.findByText('passphrase too weak (score 0/4): This is a very common password. (TAVIK-E014)');
    expect((next as HTMLInputElement).value).toBe('aaaaaaaaaaaaaaaaaaaaaa');

    vi.useFakeTimers();
    fireEvent.change(next, { target: { value: LONG } });
    fireEvent.change(confirm, { target: { value: LONG } });
    fireEvent.click(screen.getByText('Add passphrase'));
    expect(fake.callsOf('switch_vault_mode').at(-1)?.args).toEqual({ newPassphrase: LONG, currentPassphrase: null });
    await act(async () => fake.answer('switch_vault_mode', 'passphrase'));
    expect(screen.getByText('✓ Passphrase added — Tavik will ask for it on next launch.')).toBeTruthy();
    expect(screen.getByText('Lock vault now')).toBeTruthy();
    act(() => vi.advanceTimersByTime(4000));
    expect(screen.queryByText('✓ Passphrase added — Tavik will ask for it on next launch.')).toBeNull();
  });

  it('drops the passphrase and clears what was typed even when it fails', async () => {
    const { fake, lock } = await group('passphrase');
    fireEvent.click(screen.getByText('Lock vault now'));
    expect(lock).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('Drop passphrase (trust this machine)…'));
    const field = screen.getByPlaceholderText('Current passphrase') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'wrong' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fake.fail('switch_vault_mode', { message: 'wrong current passphrase', friendly: 'wrong current passphrase' });
    await screen.findByText('wrong current passphrase');
    expect(field.value).toBe('');
    fireEvent.change(field, { target: { value: LONG } });
    fireEvent.click(screen.getByText('Drop passphrase'));
    fake.answer('switch_vault_mode', 'machine');
    await screen.findByText('✓ Switched to trust-this-machine — no passphrase needed.');
    expect(screen.getByText('Add a passphrase…')).toBeTruthy();
  });

  it('treats a failed kind question as a passphrase vault', async () => {
    const page = await freshPage();
    const { VaultGroup } = await import('../src/settings/VaultGroup');
    render(<VaultGroup onLock={() => {}} />);
    page.fake.fail('vault_kind', 'locked');
    await waitFor(() => expect(screen.getByText('Change passphrase…')).toBeTruthy());
  });
});
