import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { vi } from 'vitest';
import type { Args } from '../src/bridge/transport';
import { readyProfile, serveProfile, type FakeProfile } from './fakeBackend';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

// Renders the Settings page on a fresh page against the fake back end, for the tests of its sections.

export type Overrides = Record<string, (args: Args) => unknown>;

export async function settle() {
  for (let i = 0; i < 4; i += 1) await act(flush);
}

export async function openSettings(section: string | null, overrides: Overrides = {}, edit?: (p: FakeProfile) => void) {
  const page = await freshPage();
  const profile = readyProfile();
  edit?.(profile);
  serveProfile(page.fake, profile, overrides);
  const { SettingsPage } = await import('../src/settings/SettingsPage');
  const { ConfirmHost } = await import('../src/confirm/confirmService');
  const calendars = vi.fn();
  const view = render(
    <>
      <SettingsPage initialSection={section} onLocked={() => {}} onLaunchWizard={() => {}} onCalendarsChanged={calendars} />
      <ConfirmHost />
    </>,
  );
  await settle();
  return { ...page, profile, view, calendars, SettingsPage };
}

export function nav(name: string) {
  return within(screen.getByRole('navigation', { name: 'Settings sections' })).getByRole('button', { name });
}

export const current = () => document.querySelector('.settings__content')?.getAttribute('data-section');

export async function confirmDialog(label: string) {
  const dialog = await screen.findByRole('dialog');
  fireEvent.click(within(dialog).getByRole('button', { name: label }));
  await settle();
}
