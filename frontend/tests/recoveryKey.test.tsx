import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const WORDS = ['amber', 'birch', 'cobalt', 'delta', 'ember'];

async function vaultModules() {
  const page = await freshPage();
  const state = await import('../src/vault/contentKeyState');
  const { RecoveryKeyDialog } = await import('../src/vault/RecoveryKeyDialog');
  const { RecoveryEntryScreen } = await import('../src/vault/RecoveryEntryScreen');
  return { ...page, ...state, RecoveryKeyDialog, RecoveryEntryScreen };
}

describe('ContentKeyState', () => {
  it('notifies only on a change and refreshes on every key change event once set', async () => {
    const { fake, setContentKeyState, subscribeContentKeyState, contentKeyState } = await vaultModules();
    const seen: string[] = [];
    subscribeContentKeyState(() => seen.push(contentKeyState()));
    expect(contentKeyState()).toBe('ok');
    expect(fake.listenerCount('encryption:keys_changed')).toBe(0);
    setContentKeyState('ok');
    setContentKeyState('missing');
    setContentKeyState('missing');
    await flush();
    expect(seen).toEqual(['missing']);
    expect(fake.listenerCount('encryption:keys_changed')).toBe(1);

    fake.emit('encryption:keys_changed', null);
    fake.answer('encryption_status', { content_key: 'unopenable', words_pending: false });
    await flush();
    expect(seen).toEqual(['missing', 'unopenable']);
    fake.emit('encryption:keys_changed', null);
    fake.fail('encryption_status', 'locked');
    await flush();
    expect(contentKeyState()).toBe('unopenable');
    setContentKeyState('ok');
    expect(fake.listenerCount('encryption:keys_changed')).toBe(1);
  });
});

describe('RecoveryKeyDialog', () => {
  it('shows given words without asking the back end, and closes after an acknowledgement even a failed one', async () => {
    const { fake, RecoveryKeyDialog } = await vaultModules();
    const close = vi.fn();
    render(<RecoveryKeyDialog words={WORDS} onClose={close} />);
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(WORDS);
    const done = screen.getByText('Done') as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('I saved my recovery key'));
    fireEvent.click(done);
    fake.fail('recovery_words_acknowledge', 'io');
    await waitFor(() => expect(close).toHaveBeenCalledTimes(1));
    expect(fake.calls.map((c) => c.cmd)).toEqual(['recovery_words_acknowledge']);
  });

  it('fetches the words itself in machine mode', async () => {
    const { fake, RecoveryKeyDialog } = await vaultModules();
    render(<RecoveryKeyDialog onClose={() => {}} />);
    fake.answer('vault_kind', 'machine');
    await flush();
    expect(fake.callsOf('recovery_words_show')[0].args).toEqual({ passphrase: '' });
    fake.answer('recovery_words_show', WORDS);
    await screen.findByText('cobalt');
  });

  it('lets words shown again from Settings be closed without the promise, by Close or Escape', async () => {
    for (const how of ['button', 'escape']) {
      const { fake, RecoveryKeyDialog } = await vaultModules();
      const close = vi.fn();
      const view = render(<RecoveryKeyDialog onClose={close} />);
      fake.answer('vault_kind', 'machine');
      await flush();
      fake.answer('recovery_words_show', WORDS);
      await screen.findByText('cobalt');
      expect((screen.getByText('Done') as HTMLButtonElement).disabled).toBe(true);
      if (how === 'button') fireEvent.click(screen.getByText('Close'));
      else fireEvent.keyDown(window, { key: 'Escape' });
      expect(close, how).toHaveBeenCalledTimes(1);
      // Closing is no acknowledgement.
      expect(fake.callsOf('recovery_words_acknowledge'), how).toHaveLength(0);
      view.unmount();
    }
  });

  it('keeps new words open until they are saved: no Close, and Escape does nothing', async () => {
    const { RecoveryKeyDialog } = await vaultModules();
    const close = vi.fn();
    render(<RecoveryKeyDialog words={WORDS} onClose={close} />);
    expect(screen.queryByText('Close')).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(close).not.toHaveBeenCalled();
  });

  it('asks for the passphrase in passphrase mode and empties the field when it is wrong', async () => {
    const { fake, RecoveryKeyDialog } = await vaultModules();
    const close = vi.fn();
    render(<RecoveryKeyDialog onClose={close} />);
    fake.fail('vault_kind', 'locked');
    const field = (await screen.findByLabelText('Passphrase')) as HTMLInputElement;
    await waitFor(() => expect(document.activeElement).toBe(field));
    fireEvent.change(field, { target: { value: 'nope' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fake.fail('recovery_words_show', 'wrong passphrase');
    await screen.findByText('The passphrase is incorrect.');
    expect(field.value).toBe('');
    fireEvent.change(field, { target: { value: 'right' } });
    fireEvent.click(screen.getByText('Show recovery key'));
    fake.answer('recovery_words_show', WORDS);
    await screen.findByText('ember');
    expect(screen.queryByText('The passphrase is incorrect.')).toBeNull();
  });

  it('offers only Close when the machine-mode words cannot be read', async () => {
    const { fake, RecoveryKeyDialog } = await vaultModules();
    render(<RecoveryKeyDialog onClose={() => {}} />);
    fake.answer('vault_kind', 'machine');
    await flush();
    fake.fail('recovery_words_show', 'recovery words unreadable');
    await screen.findByText('The passphrase is incorrect.');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Close']);
  });
});

describe('RecoveryEntryScreen', () => {
  it.each([
    ['an incorrect key', 'The recovery key you entered is incorrect.', 'The recovery key you entered is incorrect.'],
    ['an open key', { message: 'the content key these recovery words open is already open' }, 'The recordings these words open are already open.'],
    ['anything else', 'vault is locked', 'The recovery key you entered is incorrect.'],
  ])('tells %s apart', async (_name, failure, shown) => {
    const { fake, RecoveryEntryScreen } = await vaultModules();
    const restored = vi.fn();
    render(<RecoveryEntryScreen onRestored={restored} onDismiss={() => {}} />);
    const field = screen.getByLabelText('Recovery key');
    expect((screen.getByText('Reopen recordings') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  amber birch  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(fake.callsOf('recovery_words_restore')[0].args).toEqual({ words: '  amber birch  ' });
    fake.fail('recovery_words_restore', failure);
    await screen.findByText(shown);
    expect(restored).not.toHaveBeenCalled();
  });

  it('offers a new key only while the key is unopenable, and shows its words at once', async () => {
    const { fake, RecoveryEntryScreen, setContentKeyState } = await vaultModules();
    const restored = vi.fn();
    setContentKeyState('missing');
    render(<RecoveryEntryScreen onRestored={restored} onDismiss={() => {}} />);
    expect(screen.queryByText('I don\'t have my recovery key — start a new one')).toBeNull();
    act(() => setContentKeyState('unopenable'));
    fireEvent.click(screen.getByText('I don\'t have my recovery key — start a new one'));
    expect(screen.getByText('Start a new recovery key?')).toBeTruthy();
    fireEvent.click(screen.getByText('Keep looking'));
    fireEvent.click(screen.getByText('I don\'t have my recovery key — start a new one'));
    fireEvent.click(screen.getByText('Start a new key'));
    fake.fail('content_key_start_new', 'a content key is already open');
    await screen.findByText('A new recovery key could not be started.');
    expect(screen.queryByText('Start a new recovery key?')).toBeNull();

    fireEvent.click(screen.getByText('I don\'t have my recovery key — start a new one'));
    fireEvent.click(screen.getByText('Start a new key'));
    fake.answer('content_key_start_new', WORDS);
    await screen.findByText('Your recovery key');
    fireEvent.click(screen.getByLabelText('I saved my recovery key'));
    fireEvent.click(screen.getByText('Done'));
    fake.answer('recovery_words_acknowledge', null);
    await waitFor(() => expect(restored).toHaveBeenCalledTimes(1));
  });
});
