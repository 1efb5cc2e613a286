import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

async function unlockModule() {
  const page = await freshPage();
  const module = await import('../src/vault/UnlockScreen');
  return { ...page, ...module };
}

describe('vault trust', () => {
  it.each([
    ['a passphrase vault', { kind: 'passphrase', trusted_on: 'other', this_machine: 'desk' }, null, false],
    ['bound to another computer', { kind: 'machine', trusted_on: ' laptop ', this_machine: 'desk' }, 'laptop', false],
    ['bound to this computer, spaces aside', { kind: 'machine', trusted_on: ' desk ', this_machine: 'desk' }, null, true],
    ['bound to nobody known', { kind: 'machine', trusted_on: null, this_machine: 'desk' }, null, true],
  ])('%s', async (_name, trust, elsewhere, lost) => {
    const { opensElsewhereName, keyLost } = await unlockModule();
    expect(opensElsewhereName(trust)).toBe(elsewhere);
    expect(keyLost(trust)).toBe(lost);
  });
});

describe('UnlockScreen', () => {
  it('explains a vault bound to another computer', async () => {
    const { fake, UnlockScreen } = await unlockModule();
    render(<UnlockScreen onUnlocked={() => {}} />);
    fake.answer('vault_trust', { kind: 'machine', trusted_on: 'laptop', this_machine: 'desk' });
    fake.answer('build_info', { version: '1.3.7', sha: 'abc1234', tagged: true });
    await screen.findByText('This profile opens without a passphrase only on laptop. To open it on this computer:');
    expect(screen.getByLabelText('Passphrase added on laptop')).toBeTruthy();
    expect(screen.getByText('No access to laptop?')).toBeTruthy();
    expect(screen.getByText('build abc1234').className).toBe('build-stamp');
  });

  it('reads as a plain passphrase screen when the trust question fails', async () => {
    const { fake, UnlockScreen } = await unlockModule();
    render(<UnlockScreen onUnlocked={() => {}} />);
    fake.fail('vault_trust', 'nope');
    fake.fail('build_info', 'nope');
    await flush();
    expect(screen.getByText('Enter your vault passphrase.')).toBeTruthy();
    expect(screen.getByText('Forgot passphrase?')).toBeTruthy();
    expect(document.querySelector('.build-stamp')).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText('Passphrase'));
  });

  it('says the same for every failed unlock and empties the field; Enter on nothing does nothing', async () => {
    const { fake, UnlockScreen } = await unlockModule();
    const unlocked = vi.fn();
    render(<UnlockScreen onUnlocked={unlocked} />);
    const field = screen.getByLabelText('Passphrase') as HTMLInputElement;
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(fake.callsOf('unlock_vault')).toHaveLength(0);
    fireEvent.change(field, { target: { value: 'guess' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByText('Unlocking…')).toBeTruthy();
    fake.fail('unlock_vault', { kind: 'Config', message: 'vault file is damaged', friendly: 'vault file is damaged' });
    await screen.findByText('Wrong passphrase. Try again.');
    expect(field.value).toBe('');
    await waitFor(() => expect(document.activeElement).toBe(field));
    fireEvent.change(field, { target: { value: 'right' } });
    fireEvent.click(screen.getByText('Unlock'));
    fake.answer('unlock_vault', null);
    await waitFor(() => expect(unlocked).toHaveBeenCalledTimes(1));
    expect(fake.callsOf('unlock_vault').map((c) => c.args)).toEqual([{ passphrase: 'guess' }, { passphrase: 'right' }]);
  });

  it('resets only after RESET is typed exactly', async () => {
    const { fake, UnlockScreen } = await unlockModule();
    const unlocked = vi.fn();
    render(<UnlockScreen onUnlocked={unlocked} />);
    fake.answer('vault_trust', { kind: 'machine', trusted_on: 'desk', this_machine: 'desk' });
    fireEvent.click(await screen.findByText('No passphrase? Reset the vault'));
    const confirm = screen.getByText('Reset vault and start over') as HTMLButtonElement;
    const typed = screen.getByPlaceholderText('RESET');
    for (const value of ['reset', ' RESET', 'RESET ']) {
      fireEvent.change(typed, { target: { value } });
      expect(confirm.disabled).toBe(true);
    }
    fireEvent.change(typed, { target: { value: 'RESET' } });
    fireEvent.click(confirm);
    expect(screen.getByText('Resetting…')).toBeTruthy();
    fake.fail('reset_vault', { message: 'vault is busy' });
    await screen.findByText('vault is busy');
    fireEvent.click(screen.getByText('Reset vault and start over'));
    fake.answer('reset_vault', null);
    await waitFor(() => expect(unlocked).toHaveBeenCalledTimes(1));
    expect(screen.queryByText('Reset the vault?')).toBeNull();
  });

  it('switches to another profile folder and shows a refusal', async () => {
    const { fake, UnlockScreen } = await unlockModule();
    render(<UnlockScreen onUnlocked={() => {}} />);
    fireEvent.click(screen.getByText('Open a different profile…'));
    fake.answer('pick_directory', '/data/other');
    await flush();
    expect(fake.callsOf('switch_profile')[0].args).toEqual({ path: '/data/other' });
    fake.fail('switch_profile', {
      kind: 'Config',
      code: 'TAVIK-E014',
      message: 'config: a recording is in progress — stop it before switching profiles',
      friendly: 'a recording is in progress — stop it before switching profiles',
    });
    await screen.findByText('a recording is in progress — stop it before switching profiles (TAVIK-E014)');
    expect((screen.getByText('Unlock') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Passphrase'), { target: { value: 'x' } });
    expect((screen.getByText('Unlock') as HTMLButtonElement).disabled).toBe(false);
  });
});
