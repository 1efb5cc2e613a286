import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { readyProfile, serveProfile } from './fakeBackend';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

function cancels(fake: { callsOf: (cmd: string) => { args: Record<string, unknown> }[] }): number {
  return fake.callsOf('resolve_close_prompt').filter((c) => c.args.choice === 'cancel').length;
}

describe('close prompt', () => {
  it('clears a stale question once and then waits for the user across unlock and the main frame', async () => {
    const { fake } = await freshPage();
    const profile = { ...readyProfile(), unlocked: false, vaultKind: 'passphrase' as const, passphrase: 'right' };
    serveProfile(fake, profile);
    const { AppRoot } = await import('../src/root/AppRoot');
    render(<AppRoot />);
    const field = (await screen.findByLabelText('Passphrase')) as HTMLInputElement;
    await waitFor(() => expect(cancels(fake)).toBe(1));

    fireEvent.change(field, { target: { value: 'right' } });
    fireEvent.click(screen.getByText('Unlock'));
    await waitFor(() => expect(document.querySelector('[data-phase="main"]')).not.toBeNull());
    await act(flush);

    act(() => fake.emit('tavik://close/ask', null));
    await screen.findByText('Minimize Tavik when you close the window?');
    await act(flush);
    // No second "cancel" answered the question for the user.
    expect(cancels(fake)).toBe(1);
    expect(fake.callsOf('resolve_close_prompt')).toHaveLength(1);
    fireEvent.click(screen.getByText('Quit'));
    await waitFor(() => expect(fake.callsOf('resolve_close_prompt').map((c) => c.args.choice)).toEqual(['cancel', 'quit']));
  });

  it('sends "cancel" once per page even when the root mounts again', async () => {
    const { fake } = await freshPage();
    serveProfile(fake, readyProfile());
    const { AppRoot } = await import('../src/root/AppRoot');
    const first = render(<AppRoot />);
    await waitFor(() => expect(cancels(fake)).toBe(1));
    first.unmount();
    render(<AppRoot />);
    await waitFor(() => expect(document.querySelector('[data-phase="main"]')).not.toBeNull());
    await act(flush);
    expect(cancels(fake)).toBe(1);
    expect(fake.listenerCount('tavik://close/ask')).toBe(1);
  });
});
