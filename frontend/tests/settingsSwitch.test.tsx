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
    let failing = false;
    serveProfile(fake, profile, {
      update_machine_settings: () => {
        throw NO_SPACE;
      },
      machine_settings: () => {
        if (!failing) return { settings: profile.machine, machine: 'desk' };
        reads += 1;
        throw NO_SPACE;
        return { settings: profile.machine, machine: 'desk' };
      },
    });
    const { SettingsPage } = await import('../src/settings/SettingsPage');
    render(<SettingsPage initialSection="Display" onLocked={() => {}} onLaunchWizard={() => {}} onCalendarsChanged={() => {}} />);
    await act(flush);
    await act(flush);
    const sw = screen.getByRole('switch', { name: 'Nerd Mode' });
    expect(sw.getAttribute('aria-checked')).toBe('false');
    failing = true;
    fireEvent.click(sw);
    await act(flush);
    await act(flush);
    expect(reads).toBe(1);
    expect(screen.getByRole('switch', { name: 'Nerd Mode' }).getAttribute('aria-checked')).toBe('false');
    const { currentToasts } = await import('../src/toasts/toastStore');
    expect(currentToasts().map((t) => t.title)).toEqual(["That setting didn't save"]);
  });
});
