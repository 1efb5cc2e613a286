import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastStack } from '../src/toasts/ToastStack';
import { currentToasts, dismissToast, resetToastsForTest, showToast } from '../src/toasts/toastStore';

beforeEach(() => {
  vi.useFakeTimers();
  resetToastsForTest();
});

afterEach(() => {
  resetToastsForTest();
  vi.useRealTimers();
});

const ids = () => currentToasts().map((t) => t.id);

describe('toast list', () => {
  it('replaces a toast with the same id in its place', () => {
    showToast({ id: 'a', severity: 'working', title: 'A' });
    showToast({ id: 'b', severity: 'working', title: 'B' });
    showToast({ id: 'a', severity: 'done', title: 'A done' });
    expect(ids()).toEqual(['a', 'b']);
    expect(currentToasts()[0].title).toBe('A done');
  });

  it('does not bring back a toast the user closed while its words stay the same', () => {
    const onDismiss = vi.fn();
    showToast({ id: 'sync', severity: 'info', title: 'Importing', body: '2 of 5', onDismiss });
    dismissToast('sync', true);
    expect(onDismiss).toHaveBeenCalledTimes(1);
    showToast({ id: 'sync', severity: 'info', title: 'Importing', body: '2 of 5' });
    expect(ids()).toEqual([]);
    showToast({ id: 'sync', severity: 'info', title: 'Importing', body: '3 of 5' });
    expect(ids()).toEqual(['sync']);
  });

  it('lets a toast removed by its producer come back unchanged', () => {
    const onDismiss = vi.fn();
    showToast({ id: 'x', severity: 'info', title: 'Same', onDismiss });
    dismissToast('x', false);
    expect(onDismiss).not.toHaveBeenCalled();
    showToast({ id: 'x', severity: 'info', title: 'Same' });
    expect(ids()).toEqual(['x']);
  });

  it('forgets the dismissal when the producer removes a toast that is not shown', () => {
    showToast({ id: 'x', severity: 'info', title: 'Same' });
    dismissToast('x', true);
    dismissToast('x', false);
    showToast({ id: 'x', severity: 'info', title: 'Same' });
    expect(ids()).toEqual(['x']);
  });

  it('dismisses by itself after its time, but never while working', () => {
    showToast({ id: 'w', severity: 'working', title: 'Working', autoDismissMs: 1000 });
    showToast({ id: 'd', severity: 'done', title: 'Done', autoDismissMs: 1000 });
    act(() => vi.advanceTimersByTime(1000));
    expect(ids()).toEqual(['w']);
  });

  it('restarts the timer from the replacing toast', () => {
    showToast({ id: 'd', severity: 'done', title: 'One', autoDismissMs: 1000 });
    act(() => vi.advanceTimersByTime(800));
    showToast({ id: 'd', severity: 'done', title: 'Two', autoDismissMs: 1000 });
    act(() => vi.advanceTimersByTime(800));
    expect(ids()).toEqual(['d']);
    act(() => vi.advanceTimersByTime(200));
    expect(ids()).toEqual([]);
    showToast({ id: 'e', severity: 'done', title: 'Timed', autoDismissMs: 500 });
    showToast({ id: 'e', severity: 'done', title: 'Untimed' });
    act(() => vi.advanceTimersByTime(1000));
    expect(ids()).toEqual(['e']);
  });
});

describe('ToastStack', () => {
  it('draws nothing without toasts', () => {
    const { container } = render(<ToastStack />);
    expect(container.innerHTML).toBe('');
  });

  it('draws bars by severity and progress', () => {
    render(<ToastStack />);
    act(() => {
      showToast({ id: 'full', severity: 'working', title: 'Full', progress: 1.7 });
      showToast({ id: 'moving', severity: 'working', title: 'Moving' });
      showToast({ id: 'err-bar', severity: 'error', title: 'Error with bar', progress: 0.25 });
      showToast({ id: 'err', severity: 'error', title: 'Error' });
      showToast({ id: 'ok', severity: 'done', title: 'Done' });
    });
    const card = (id: string) => document.querySelector(`[data-toast-id="${id}"]`) as HTMLElement;
    expect((card('full').querySelector('.bgfin-toast__bar') as HTMLElement).style.width).toBe('100%');
    expect(card('moving').querySelector('.bgfin-toast__bar--indeterminate')).not.toBeNull();
    expect((card('err-bar').querySelector('.bgfin-toast__bar') as HTMLElement).style.width).toBe('25%');
    expect(card('err').querySelector('.bgfin-toast__track')).toBeNull();
    expect(card('err').className).toContain('bgfin-toast--stuck');
    expect(card('ok').className).toContain('bgfin-toast--done');
    expect(card('moving').className).toContain('bgfin-toast--working');
    expect(screen.getByRole('status').className).toBe('bgfin-stack');
  });

  it('keeps action and close clicks off the card', () => {
    const onClick = vi.fn();
    const action = vi.fn();
    render(<ToastStack />);
    act(() =>
      showToast({
        id: 'c',
        severity: 'error',
        title: 'Failed',
        body: 'Try again.',
        onClick,
        actions: [{ label: 'Retry', onClick: action, primary: true }],
      }),
    );
    expect(screen.getByText('Try again.').className).toBe('bgfin-text meta');
    fireEvent.click(screen.getByText('Retry'));
    expect(action).toHaveBeenCalledTimes(1);
    expect(onClick).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Failed'));
    expect(onClick).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByLabelText('Dismiss'));
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(ids()).toEqual([]);
  });
});
