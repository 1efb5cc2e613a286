import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from '../src/confirm/ConfirmDialog';
import { Select, stepIndex, type SelectOption } from '../src/controls/Select';

const OPTIONS: SelectOption[] = [
  { value: 'a', label: 'Alpha' },
  { value: 'b', label: 'Bravo' },
  { value: 'ba', label: 'Banana' },
  { value: 'c', label: 'Charlie' },
  { value: 'z', label: 'Zulu', disabled: true },
];

function Harness({ onChange = () => {}, initial = 'a' }: { onChange?: (v: string) => void; initial?: string }) {
  const [value, setValue] = useState(initial);
  return (
    <Select
      ariaLabel="Letter"
      value={value}
      options={OPTIONS}
      onChange={(next) => {
        onChange(next);
        setValue(next);
      }}
    />
  );
}

const trigger = () => screen.getByRole('combobox');
const key = (k: string) => fireEvent.keyDown(trigger(), { key: k });
const active = () => document.querySelector('[data-active="true"]')?.textContent;

afterEach(() => vi.useRealTimers());

describe('Select', () => {
  it('steps over disabled options and stays put at the ends', () => {
    expect(stepIndex(OPTIONS, 3, 1)).toBe(3);
    expect(stepIndex(OPTIONS, 0, -1)).toBe(0);
    expect(stepIndex(OPTIONS, 1, 1)).toBe(2);
    expect(stepIndex([], 0, 1)).toBe(-1);
  });

  it('chooses by type-ahead while closed, restarting the buffer after a pause', () => {
    vi.useFakeTimers();
    const changed = vi.fn();
    render(<Harness onChange={changed} />);
    key('b');
    expect(trigger().getAttribute('data-value')).toBe('b');
    vi.advanceTimersByTime(1000);
    key('a');
    // A new buffer "a" from Bravo wraps round to Alpha.
    expect(trigger().getAttribute('data-value')).toBe('a');
    vi.advanceTimersByTime(1000);
    key('b');
    vi.advanceTimersByTime(100);
    key('a');
    expect(trigger().getAttribute('data-value')).toBe('ba');
    expect(changed.mock.calls.map((c) => c[0])).toEqual(['b', 'a', 'b', 'ba']);
  });

  it('moves the active option with the keys and chooses with Enter', () => {
    const changed = vi.fn();
    render(<Harness onChange={changed} />);
    key('ArrowDown');
    expect(screen.getByRole('listbox')).toBeTruthy();
    expect(active()).toBe('Alpha');
    key('End');
    expect(active()).toBe('Charlie');
    key('Home');
    key('ArrowDown');
    expect(active()).toBe('Bravo');
    key('Enter');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(changed).toHaveBeenCalledWith('b');
    expect(document.activeElement).toBe(trigger());
  });

  it('does not report choosing the current or a disabled option', () => {
    const changed = vi.fn();
    render(<Harness onChange={changed} />);
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole('option', { name: 'Zulu' }));
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole('option', { name: 'Alpha' }));
    expect(changed).not.toHaveBeenCalled();
  });

  it('closes on Escape without closing the dialog around it', () => {
    const cancel = vi.fn();
    render(<ConfirmDialog title="Pick" body={<Harness />} onCancel={cancel} onConfirm={() => {}} />);
    fireEvent.click(trigger());
    key('Escape');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(cancel).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});
