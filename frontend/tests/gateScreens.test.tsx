import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

async function screens() {
  const page = await freshPage();
  const { AgreementScreen } = await import('../src/gate/AgreementScreen');
  const { ConsentScreen, CONSENT_ITEMS } = await import('../src/gate/ConsentScreen');
  return { ...page, AgreementScreen, ConsentScreen, CONSENT_ITEMS };
}

const button = (name: RegExp | string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('AgreementScreen', () => {
  it('does nothing until the box is ticked, and keeps the tick across the two documents', async () => {
    const { fake, AgreementScreen } = await screens();
    const accepted = vi.fn();
    render(<AgreementScreen onAccepted={accepted} />);
    expect(screen.getByText(/Last updated May 21, 2026\./)).toBeTruthy();
    expect(screen.getByRole('tab', { name: 'Terms of Service' }).className).toBe('doc-tab is-on');
    expect(button('Check the box to continue').disabled).toBe(true);
    fireEvent.click(button('Check the box to continue'));
    expect(fake.calls).toHaveLength(0);

    fireEvent.click(screen.getByRole('tab', { name: 'Privacy Policy' }));
    expect(screen.getByText('Tavik Privacy Policy')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByRole('tab', { name: 'Terms of Service' }));
    expect(screen.getByText('Tavik Terms of Service')).toBeTruthy();
    expect((screen.getByRole('checkbox') as HTMLInputElement).checked).toBe(true);

    fireEvent.click(button('I agree — continue'));
    expect(button('Saving…').disabled).toBe(true);
    expect((screen.getByRole('tab', { name: 'Privacy Policy' }) as HTMLButtonElement).disabled).toBe(true);
    fake.answer('accept_eula', null);
    await waitFor(() => expect(accepted).toHaveBeenCalledTimes(1));
    // The screen stays in its saving state until the phase moves on.
    expect(button('Saving…').disabled).toBe(true);
  });

  it('shows a failed acceptance and lets the user try again', async () => {
    const { fake, AgreementScreen } = await screens();
    const accepted = vi.fn();
    render(<AgreementScreen onAccepted={accepted} />);
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(button('I agree — continue'));
    fake.fail('accept_eula', { kind: 'Io', code: 'TAVIK-E013', message: 'io: disk full', friendly: 'A file…' });
    await screen.findByText('io: disk full');
    expect(button('I agree — continue').disabled).toBe(false);
    expect(accepted).not.toHaveBeenCalled();
  });
});

describe('ConsentScreen', () => {
  it('needs every item ticked, and keeps the ticks when accepting fails', async () => {
    const { fake, ConsentScreen, CONSENT_ITEMS } = await screens();
    render(<ConsentScreen onAccepted={() => {}} />);
    const boxes = screen.getAllByRole('checkbox');
    expect(boxes).toHaveLength(CONSENT_ITEMS.length);
    expect(screen.getByText(/store voice embeddings \("voiceprints"\)/)).toBeTruthy();
    boxes.slice(0, 3).forEach((box) => fireEvent.click(box));
    expect(button('Check every item to continue').disabled).toBe(true);
    fireEvent.click(boxes[3]);
    expect(boxes[3].closest('label')?.className).toBe('consent-box is-on');
    expect(button('I acknowledge — continue').disabled).toBe(false);
    fireEvent.click(boxes[1]);
    expect(button('Check every item to continue').disabled).toBe(true);
    fireEvent.click(boxes[1]);

    fireEvent.click(button('I acknowledge — continue'));
    fake.fail('accept_consent', 'write failed');
    await screen.findByText('write failed');
    await flush();
    expect(boxes.every((box) => (box as HTMLInputElement).checked)).toBe(true);
    expect(button('I acknowledge — continue').disabled).toBe(false);
  });
});
