import { fireEvent } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

describe('zoom', () => {
  it.each([
    [0.45, 0.5],
    [2.04, 2],
    [1.26, 1.3],
    [Number.NaN, 1],
    ['1.5', 1],
  ])('clamps %s to %s', async (value, wanted) => {
    const { clampZoom } = await import('../src/appearance/zoom');
    expect(clampZoom(value)).toBe(wanted);
  });

  it('steps in tenths without drift and stops at the ends', async () => {
    const { stepZoom } = await import('../src/appearance/zoom');
    let factor = 1;
    const seen: number[] = [];
    for (let i = 0; i < 12; i += 1) {
      factor = stepZoom(factor, 'in');
      seen.push(factor);
    }
    expect(seen).toEqual([1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2, 2, 2]);
    expect(stepZoom(0.5, 'out')).toBe(0.5);
    expect(stepZoom(1.7, 'reset')).toBe(1);
  });

  it('follows the stored zoom and saves the keyboard shortcuts', async () => {
    const { fake } = await freshPage();
    fake.autoAnswer = (cmd) => (cmd === 'machine_settings' ? { settings: { ui_zoom: 1.3 }, machine: 'm' } : null);
    const { startZoomSync } = await import('../src/appearance/zoom');
    startZoomSync();
    startZoomSync();
    await flush();
    expect(fake.callsOf('shell:webview_set_zoom').map((c) => c.args)).toEqual([{ factor: 1.3 }]);

    fireEvent.keyDown(window, { key: '0', ctrlKey: true });
    fireEvent.keyDown(window, { key: '_', ctrlKey: true, shiftKey: true });
    fireEvent.keyDown(window, { key: '=', altKey: true });
    await flush();
    expect(fake.callsOf('update_machine_settings').map((c) => c.args)).toEqual([
      { patch: { ui_zoom: 1 } },
      { patch: { ui_zoom: 0.9 } },
    ]);
    // The optimistic store change reached the web view without another read.
    expect(fake.callsOf('shell:webview_set_zoom').map((c) => c.args)).toEqual([
      { factor: 1.3 },
      { factor: 1 },
      { factor: 0.9 },
    ]);
  });
});

describe('appearance', () => {
  it('follows the system while the choice is "system" and not otherwise', async () => {
    const { fake } = await freshPage();
    let appearance = 'system';
    fake.autoAnswer = (cmd) => {
      if (cmd === 'machine_settings') return { settings: { appearance }, machine: 'm' };
      if (cmd === 'shell:window_theme') return 'dark';
      if (cmd === 'reduce_transparency') return true;
      return null;
    };
    const { startAppearanceSync } = await import('../src/appearance/appearance');
    const root = document.documentElement;
    startAppearanceSync();
    await flush();
    await flush();
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.getAttribute('data-reduce-transparency')).toBe('1');
    expect(fake.callsOf('shell:window_set_theme').at(-1)?.args).toEqual({ theme: null });
    fake.emit('shell:theme-changed', 'light');
    expect(root.getAttribute('data-theme')).toBe('light');

    appearance = 'dark';
    fake.emit('machine-settings:changed', { settings: { appearance: 'dark' }, machine: 'm' });
    await flush();
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(fake.callsOf('shell:window_set_theme').at(-1)?.args).toEqual({ theme: 'dark' });
    fake.emit('shell:theme-changed', 'light');
    expect(root.getAttribute('data-theme')).toBe('dark');
  });

  it('loads a theme file once, and keeps the built-in look when it cannot be read', async () => {
    const { fake } = await freshPage();
    fake.autoAnswer = (cmd, args) => {
      if (cmd === 'machine_settings') return { settings: { css_theme: 'night.css' }, machine: 'm' };
      if (cmd === 'read_css_theme') {
        if (args.name === 'broken.css') throw { message: 'read failed' };
        return ':root { --gold: red; }';
      }
      return null;
    };
    const { applyCssTheme, startCssThemeSync } = await import('../src/appearance/cssTheme');
    const { machineSettingsStore } = await import('../src/state/stores');
    startCssThemeSync();
    await flush();
    const element = () => document.getElementById('profile-theme');
    expect(element()?.textContent).toBe(':root { --gold: red; }');
    machineSettingsStore.set({ settings: { css_theme: 'night.css', ui_zoom: 1.2 }, machine: 'm' });
    await flush();
    expect(fake.callsOf('read_css_theme')).toHaveLength(1);
    expect(await applyCssTheme('broken.css')).toBe('read failed');
    expect(element()?.textContent).toBe('');
    expect(await applyCssTheme(null)).toBeUndefined();
  });
});

describe('key blockers', () => {
  it.each([
    [{ key: 'F12' }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'j', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'C', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'u', ctrlKey: true }, true],
    [{ key: 'c', ctrlKey: true }, false],
    [{ key: 'i', shiftKey: true }, false],
  ])('%j blocked: %s', async (init, wanted) => {
    const { installKeyBlockers } = await import('../src/root/keyBlockers');
    const undo = installKeyBlockers();
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(wanted);
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    undo();
  });
});
