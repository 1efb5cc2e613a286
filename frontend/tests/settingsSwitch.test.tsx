import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { readyProfile, serveProfile } from './fakeBackend';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const NO_SPACE = { kind: 'Config', code: 'TAVIK-E014', message: 'config: save settings: No space left on device', friendly: '' };

describe('a settings switch', () => {
  it('goes back off when its save fails, even when the settings cannot be read again', async () => {
    const { fake } = await freshPage();
    const profile = readyProfile();
    let reads = 0;
    serveProfile(fake, profile, {
      update_machine_settings: () => {
        throw NO_SPACE;
      },
      machine_settings: () => {
        reads += 1;
        if (reads > 1) throw NO_SPACE;
        return { settings: profile.machine, machine: 'desk' };
      },
    });
    const { SettingsPlaceholder } = await import('../src/settings/SettingsPlaceholder');
    render(<SettingsPlaceholder onVaultLocked={() => {}} onOpenWizard={() => {}} />);
    await act(flush);
    const sw = screen.getByRole('switch', { name: 'Nerd Mode' });
    expect(sw.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(sw);
    await act(flush);
    await act(flush);
    expect(reads).toBe(2);
    expect(screen.getByRole('switch', { name: 'Nerd Mode' }).getAttribute('aria-checked')).toBe('false');
    const { currentToasts } = await import('../src/toasts/toastStore');
    expect(currentToasts().map((t) => t.title)).toEqual(["That setting didn't save"]);
  });
});
