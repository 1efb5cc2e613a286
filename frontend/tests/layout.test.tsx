import { act, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Banner } from '../src/furniture/Banner';
import { FindBar } from '../src/furniture/FindBar';
import { NavIcon } from '../src/furniture/NavIcon';
import { useDismissOnOutside } from '../src/furniture/useDismissOnOutside';
import { Field } from '../src/layout/Field';
import { ErrorLine, SuccessLine } from '../src/layout/MessageLines';
import { PageHeader } from '../src/layout/PageHeader';
import { SettingsRow, Switch } from '../src/layout/Settings';
import { useRecordingClock, useVisibleInterval } from '../src/layout/timing';
import type { RecordingSnapshot } from '../src/state/stores';
import { flush } from './fakeTransport';
import { freshPage, setPageVisible, showPageAsListenerIsAdded } from './pageState';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setPageVisible(true);
});

describe('PageHeader', () => {
  it('publishes its rounded height on its parent once per distinct height', () => {
    let height = 64.4;
    let observed: (() => void) | null = null;
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          observed = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(
      () => ({ height }) as DOMRect,
    );
    render(
      <div data-testid="page">
        <PageHeader title="Library" subtitle="All meetings" actions={<button>New</button>} filters={<span>chips</span>} />
      </div>,
    );
    const page = screen.getByTestId('page');
    const setProperty = vi.spyOn(page.style, 'setProperty');
    expect(page.style.getPropertyValue('--page-header-h')).toBe('64px');
    height = 64.2;
    act(() => observed?.());
    height = 96.6;
    act(() => observed?.());
    act(() => observed?.());
    expect(setProperty).toHaveBeenCalledTimes(1);
    expect(page.style.getPropertyValue('--page-header-h')).toBe('97px');
    expect(screen.getByRole('heading', { level: 1 }).className).toBe('page-header__title');
    expect(document.querySelector('.page-header__actions')).not.toBeNull();
    expect(screen.getByText('All meetings').className).toBe('page-header__subtitle');
    expect(document.querySelector('.page-header__filters')).not.toBeNull();
    spy.mockRestore();
  });
});

describe('settings blocks', () => {
  it('shows the scope badge only in Nerd Mode', async () => {
    const { fake } = await freshPage();
    const { SettingsGroup } = await import('../src/layout/Settings');
    render(
      <SettingsGroup title="Recordings" hint="Where audio goes" scope="This computer">
        <span>content</span>
      </SettingsGroup>,
    );
    await act(flush);
    expect(screen.queryByText('This computer')).toBeNull();
    act(() => fake.emit('machine-settings:changed', { settings: { nerd_mode: true }, machine: 'm' }));
    expect(screen.getByText('This computer').className).toBe('set-group__scope');
    expect(screen.getByText('Where audio goes').className).toBe('set-group__hint');
  });

  it('draws a row, stacked or not', () => {
    const { container, rerender } = render(<SettingsRow label="Theme" help="Pick one">x</SettingsRow>);
    expect(container.firstElementChild?.className).toBe('set-row');
    expect(screen.getByText('Pick one').className).toBe('set-row__help');
    rerender(<SettingsRow label="Theme" stacked>x</SettingsRow>);
    expect(container.firstElementChild?.className).toBe('set-row set-row--stack');
  });

  it('switch reports the opposite of its state and keeps none of its own', () => {
    const onChange = vi.fn();
    render(<Switch checked={false} onChange={onChange} label="Nerd Mode" />);
    const button = screen.getByRole('switch', { name: 'Nerd Mode' });
    expect(button.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(button);
    fireEvent.click(button);
    expect(onChange.mock.calls).toEqual([[true], [true]]);
  });

  it('binds a field label to its control', () => {
    render(
      <Field label="Name" htmlFor="name" title="Your name">
        <input id="name" />
      </Field>,
    );
    expect(screen.getByLabelText('Name').id).toBe('name');
  });

  it('renders no message line without content', () => {
    const { container } = render(
      <>
        <ErrorLine>{''}</ErrorLine>
        <SuccessLine />
      </>,
    );
    expect(container.innerHTML).toBe('');
    render(<ErrorLine className="extra">Failed</ErrorLine>);
    const line = screen.getByText('Failed');
    expect(line.tagName).toBe('P');
    expect(line.className).toBe('meta meta--danger extra');
    expect(line.style.marginTop).toBe('6px');
  });
});

describe('timing', () => {
  it('runs the latest callback only while enabled and visible', () => {
    vi.useFakeTimers();
    const calls: string[] = [];
    function Ticker({ tag, enabled }: { tag: string; enabled: boolean }) {
      useVisibleInterval(() => calls.push(tag), 1000, enabled);
      return null;
    }
    const view = render(<Ticker tag="a" enabled />);
    act(() => vi.advanceTimersByTime(1000));
    view.rerender(<Ticker tag="b" enabled />);
    act(() => vi.advanceTimersByTime(1000));
    act(() => setPageVisible(false));
    act(() => vi.advanceTimersByTime(3000));
    act(() => setPageVisible(true));
    act(() => vi.advanceTimersByTime(999));
    expect(calls).toEqual(['a', 'b']);
    act(() => vi.advanceTimersByTime(1));
    view.rerender(<Ticker tag="c" enabled={false} />);
    act(() => vi.advanceTimersByTime(5000));
    expect(calls).toEqual(['a', 'b', 'b']);
  });

  it('ticks when the page is shown while it starts listening, with no visibility event', () => {
    vi.useFakeTimers();
    act(() => setPageVisible(false));
    showPageAsListenerIsAdded();
    const calls: number[] = [];
    function Ticker() {
      useVisibleInterval(() => calls.push(1), 1000);
      return null;
    }
    render(<Ticker />);
    act(() => vi.advanceTimersByTime(3000));
    expect(calls).toHaveLength(3);
  });

  it('the recording clock ticks while recording, stops while hidden and catches up when shown', () => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000);
    const snapshot: RecordingSnapshot = {
      state: 'recording',
      session_id: 's1',
      started_at_unix_seconds: 1,
      recorded_ms: 2000,
      clock_running_since_unix_ms: 100_000,
      live_mode_label: null,
    };
    function Clock({ snap }: { snap: RecordingSnapshot | null }) {
      return <span data-testid="clock">{useRecordingClock(snap)}</span>;
    }
    const view = render(<Clock snap={snapshot} />);
    const shown = () => screen.getByTestId('clock').textContent;
    expect(shown()).toBe('2');
    act(() => vi.advanceTimersByTime(3000));
    expect(shown()).toBe('5');
    act(() => setPageVisible(false));
    act(() => vi.advanceTimersByTime(10_000));
    expect(shown()).toBe('5');
    act(() => setPageVisible(true));
    act(() => vi.advanceTimersByTime(1000));
    expect(shown()).toBe('16');
    view.rerender(<Clock snap={{ ...snapshot, state: 'paused', recorded_ms: 16_500, clock_running_since_unix_ms: null }} />);
    act(() => vi.advanceTimersByTime(5000));
    expect(shown()).toBe('16');
    view.rerender(<Clock snap={null} />);
    expect(shown()).toBe('0');
  });
});

describe('page furniture', () => {
  it('banners: kinds, alert role and dismiss button', () => {
    const onDismiss = vi.fn();
    const { container, rerender } = render(<Banner>Saved</Banner>);
    expect(container.firstElementChild?.className).toBe('banner');
    expect(screen.queryByRole('alert')).toBeNull();
    rerender(
      <Banner kind="danger" onDismiss={onDismiss} actions={<button>Fix</button>}>
        Broken
      </Banner>,
    );
    expect(screen.getByRole('alert').className).toBe('banner banner--danger');
    fireEvent.click(screen.getByLabelText('Dismiss'));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it('nav icons draw known names only, hidden from assistive technology', () => {
    const { container } = render(
      <>
        <NavIcon name="library" />
        <NavIcon name="nothing" />
      </>,
    );
    const icons = container.querySelectorAll('svg');
    expect(icons).toHaveLength(1);
    expect(icons[0].getAttribute('class')).toBe('nav-item__icon');
    expect(icons[0].getAttribute('aria-hidden')).toBe('true');
    expect(icons[0].getAttribute('stroke-width')).toBe('1.7');
  });

  it('find bar opens on Ctrl+F but not Ctrl+Shift+F, searches, and closes on Escape', () => {
    const find = vi.fn(() => true);
    vi.stubGlobal('find', find);
    render(<FindBar />);
    fireEvent.keyDown(window, { key: 'F', ctrlKey: true, shiftKey: true });
    expect(screen.queryByRole('search')).toBeNull();
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    const field = screen.getByPlaceholderText('Find in page…');
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(find).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: 'budget' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
    fireEvent.click(screen.getByLabelText('Previous match'));
    expect(find.mock.calls).toEqual([
      ['budget', false, false, true],
      ['budget', false, true, true],
      ['budget', false, true, true],
    ]);
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByRole('search')).toBeNull();
    fireEvent.keyDown(window, { key: 'f', metaKey: true });
    expect((screen.getByPlaceholderText('Find in page…') as HTMLInputElement).value).toBe('budget');
  });

  it('closes a popup on a press outside its elements and on Escape', () => {
    const closes: string[] = [];
    function Popup({ escape }: { escape: boolean }) {
      const [open, setOpen] = useState(true);
      const button = useRef<HTMLButtonElement>(null);
      const menu = useRef<HTMLDivElement>(null);
      useDismissOnOutside(open, [button, menu], () => {
        closes.push('closed');
        setOpen(false);
      }, escape);
      return (
        <>
          <button ref={button}>toggle</button>
          {open ? <div ref={menu}>menu</div> : null}
          <p>outside</p>
        </>
      );
    }
    const view = render(<Popup escape={false} />);
    fireEvent.mouseDown(screen.getByText('toggle'));
    fireEvent.mouseDown(screen.getByText('menu'));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(closes).toEqual([]);
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(closes).toEqual(['closed']);
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(closes).toEqual(['closed']);
    view.unmount();
    render(<Popup escape />);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(closes).toEqual(['closed', 'closed']);
  });
});
