import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

describe('licence links', () => {
  it.each([
    ['MIT', 'the MIT licence'],
    ['Apache-2.0', 'the Apache-2.0 licence'],
    ['NVIDIA Open Model License', 'the NVIDIA Open Model License'],
    ['Gemma licence', 'the Gemma licence'],
    ['Gemma Terms of Use', 'the Gemma Terms of Use'],
  ])('names %j as %j', async (license, page) => {
    const { licencePageName } = await import('../src/settings/SpeechModelList');
    expect(licencePageName(license)).toBe(page);
  });

  it('says the licence once when no browser can show it', async () => {
    const { fake } = await freshPage();
    fake.autoAnswer = (cmd) => {
      if (cmd === 'open_external') throw { kind: 'Config', code: 'TAVIK-E014', message: 'open browser: No such file or directory', friendly: '' };
      return null;
    };
    const { LicenseLink } = await import('../src/settings/SpeechModelList');
    const toasts = await import('../src/toasts/toastStore');
    render(<LicenseLink url="https://example.org/licence" license="NVIDIA Open Model License" />);
    await act(async () => {
      fireEvent.click(screen.getByText('NVIDIA Open Model License'));
      await flush();
    });
    expect(toasts.currentToasts().map((t) => t.body)).toEqual([
      'No web browser could be opened on this computer to show the NVIDIA Open Model License. Open https://example.org/licence in a browser, or copy it with the button below.',
    ]);
  });
});
