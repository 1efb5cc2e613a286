import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { copyText } from '../src/bridge/clipboard';
import { installDragRegions } from '../src/bridge/dragRegions';
import { emitEvent } from '../src/bridge/events';
import { DRAG_REGION_ATTRIBUTE } from '../src/bridge/transport';
import { onFocusChanged, onThemeChanged, setWindowTheme, setZoomFactor, windowTheme } from '../src/bridge/window';
import { FakeTransport, flush, installFakeTransport } from './fakeTransport';

let fake: FakeTransport;
let stopDrag: () => void = () => {};

beforeEach(() => {
  fake = installFakeTransport();
  fake.autoAnswer = (cmd) => (cmd === 'shell:window_theme' ? 'dark' : null);
});

afterEach(() => {
  stopDrag();
  document.body.innerHTML = '';
});

describe('shell operations', () => {
  it('sends each operation with its argument keys', async () => {
    await copyText('hello');
    await emitEvent('tavik:ping', { n: 1 });
    await expect(windowTheme()).resolves.toBe('dark');
    await setWindowTheme(null);
    await setZoomFactor(1.25);
    expect(fake.calls).toEqual([
      { cmd: 'shell:clipboard_write_text', args: { text: 'hello', label: null } },
      { cmd: 'shell:emit', args: { event: 'tavik:ping', payload: { n: 1 } } },
      { cmd: 'shell:window_theme', args: {} },
      { cmd: 'shell:window_set_theme', args: { theme: null } },
      { cmd: 'shell:webview_set_zoom', args: { factor: 1.25 } },
    ]);
  });

  it('passes the shell window events on', async () => {
    const themes: string[] = [];
    const focus: boolean[] = [];
    await onThemeChanged((t) => themes.push(t));
    await onFocusChanged((f) => focus.push(f));
    fake.emit('shell:theme-changed', 'light');
    fake.emit('shell:focus-changed', false);
    expect(themes).toEqual(['light']);
    expect(focus).toEqual([false]);
  });
});

describe('drag regions', () => {
  function press(element: Element, detail = 1, button = 0): boolean {
    const event = new MouseEvent('mousedown', { bubbles: true, cancelable: true, detail, button });
    element.dispatchEvent(event);
    return event.defaultPrevented;
  }

  it('drags from the region itself, maximises on a double press, and never from controls', async () => {
    stopDrag = installDragRegions();
    document.body.innerHTML = `
      <div id="bar" ${DRAG_REGION_ATTRIBUTE}><span id="inner">Title</span>
        <button id="stop" ${DRAG_REGION_ATTRIBUTE}>Stop</button>
        <div id="tab" role="tab" ${DRAG_REGION_ATTRIBUTE}></div>
      </div>`;
    const byId = (id: string) => document.getElementById(id) as HTMLElement;
    expect(press(byId('bar'))).toBe(true);
    expect(press(byId('bar'), 2)).toBe(true);
    expect(press(byId('bar'), 1, 2)).toBe(false);
    expect(press(byId('inner'))).toBe(false);
    expect(press(byId('stop'))).toBe(false);
    expect(press(byId('tab'))).toBe(false);
    await flush();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['shell:window_start_drag', 'shell:window_toggle_maximize']);
  });
});
