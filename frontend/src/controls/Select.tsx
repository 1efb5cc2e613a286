import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { useDismissOnOutside } from '../furniture/useDismissOnOutside';

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface SelectProps {
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  onOpen?: () => void;
  id?: string;
  ariaLabel?: string;
  disabled?: boolean;
  className?: string;
}

const TYPE_AHEAD_RESET_MS = 900;

/**
 * The first enabled option met when moving from `start` by `delta`, or `start` itself when there
 * is none and it lies inside the list, else -1.
 */
export function stepIndex(options: SelectOption[], start: number, delta: 1 | -1): number {
  for (let i = start + delta; i >= 0 && i < options.length; i += delta) {
    if (!options[i].disabled) return i;
  }
  return start >= 0 && start < options.length ? start : -1;
}

function firstEnabled(options: SelectOption[]): number {
  return options.findIndex((option) => !option.disabled);
}

function lastEnabled(options: SelectOption[]): number {
  for (let i = options.length - 1; i >= 0; i -= 1) if (!options[i].disabled) return i;
  return -1;
}

/** The first enabled option after `from` (wrapping) whose label starts with `prefix`. */
export function typeAheadMatch(options: SelectOption[], from: number, prefix: string): number {
  const wanted = prefix.toLowerCase();
  for (let n = 1; n <= options.length; n += 1) {
    const i = (((from + n) % options.length) + options.length) % options.length;
    const option = options[i];
    if (!option.disabled && option.label.toLowerCase().startsWith(wanted)) return i;
  }
  return -1;
}

/** The page's own drop-down list, used instead of the native select. */
export function Select({ value, options, onChange, onOpen, id, ariaLabel, disabled = false, className }: SelectProps) {
  const listId = useId();
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const rootRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const typed = useRef({ buffer: '', at: 0 });

  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;
  const off = disabled || options.length === 0;

  function initialActive(): number {
    return selectedIndex >= 0 && !options[selectedIndex].disabled ? selectedIndex : firstEnabled(options);
  }

  function openList() {
    typed.current = { buffer: '', at: 0 };
    setActive(initialActive());
    onOpen?.();
    setOpen(true);
  }

  function closeList() {
    setOpen(false);
    typed.current = { buffer: '', at: 0 };
    triggerRef.current?.focus();
  }

  function choose(index: number) {
    const option = options[index];
    closeList();
    if (!option || option.disabled || option.value === value) return;
    onChange(option.value);
  }

  useDismissOnOutside(open, rootRef, () => setOpen(false), false);

  // A changed list or value while open starts the active option afresh.
  const optionsKey = options.map((option) => `${option.value}\u0000${option.disabled ? 1 : 0}`).join('\u0001');
  useEffect(() => {
    if (open) setActive(initialActive());
    // Only a change of the options, their disabled flags or the value matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [optionsKey, value]);

  useEffect(() => {
    if (!open || active < 0) return;
    const element = listRef.current?.querySelector<HTMLElement>(`[data-index="${active}"]`);
    element?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active]);

  function onKeyDown(event: KeyboardEvent<HTMLButtonElement>) {
    if (off) return;
    const key = event.key;
    if (key.length === 1 && key !== ' ' && !event.ctrlKey && !event.altKey && !event.metaKey) {
      const now = Date.now();
      const state = typed.current;
      state.buffer = now - state.at > TYPE_AHEAD_RESET_MS ? key : state.buffer + key;
      state.at = now;
      const match = typeAheadMatch(options, open ? active : selectedIndex, state.buffer);
      if (match >= 0) {
        if (open) setActive(match);
        else if (options[match].value !== value) onChange(options[match].value);
      }
      event.preventDefault();
      return;
    }
    if (!open) {
      if (key === 'ArrowDown' || key === 'ArrowUp' || key === 'Enter' || key === ' ') {
        event.preventDefault();
        openList();
      }
      return;
    }
    switch (key) {
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        event.nativeEvent.stopImmediatePropagation();
        closeList();
        return;
      case 'Tab':
        setOpen(false);
        typed.current = { buffer: '', at: 0 };
        return;
      case 'Enter':
      case ' ':
        event.preventDefault();
        if (active >= 0) choose(active);
        else closeList();
        return;
      case 'ArrowDown':
        event.preventDefault();
        setActive(stepIndex(options, active, 1));
        return;
      case 'ArrowUp':
        event.preventDefault();
        setActive(stepIndex(options, active, -1));
        return;
      case 'Home':
        event.preventDefault();
        setActive(firstEnabled(options));
        return;
      case 'End':
        event.preventDefault();
        setActive(lastEnabled(options));
        return;
      default:
    }
  }

  return (
    <div ref={rootRef} className={className ? `select ${className}` : 'select'}>
      <button
        ref={triggerRef}
        id={id}
        type="button"
        role="combobox"
        className="select__trigger"
        data-value={value}
        aria-label={ariaLabel}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open && active >= 0 ? `${listId}-${active}` : undefined}
        disabled={off}
        onClick={() => (open ? closeList() : openList())}
        onKeyDown={onKeyDown}
      >
        <span className="select__value">{selected?.label ?? ''}</span>
        <span className="select__caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open ? (
        <div ref={listRef} id={listId} className="menu select__pop" role="listbox" aria-label={ariaLabel}>
          {options.map((option, index) => (
            <div
              key={option.value}
              id={`${listId}-${index}`}
              role="option"
              className={option.value === value ? 'menu__item select__option is-on' : 'menu__item select__option'}
              data-value={option.value}
              data-index={index}
              data-active={index === active ? 'true' : 'false'}
              aria-selected={option.value === value}
              aria-disabled={option.disabled ? 'true' : undefined}
              onMouseEnter={() => setActive(index)}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => choose(index)}
            >
              {option.label}
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}
