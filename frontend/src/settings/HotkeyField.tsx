import { useEffect, useRef, useState } from 'react';
import { acceleratorFromEvent, acceleratorKeyCaps, keyPlatform } from './accelerator';

export interface HotkeyFieldProps {
  value: string | null;
  onChange: (next: string | null) => void;
  error?: string;
}

/** A button that captures the next shortcut pressed; Escape cancels, Clear removes it. */
export function HotkeyField({ value, onChange, error }: HotkeyFieldProps) {
  const [capturing, setCapturing] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const latest = useRef(onChange);
  latest.current = onChange;

  useEffect(() => {
    if (!capturing) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Escape') {
        setCapturing(false);
        return;
      }
      const accelerator = acceleratorFromEvent(event);
      if (accelerator) {
        setCapturing(false);
        latest.current(accelerator);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [capturing]);

  const caps = value ? acceleratorKeyCaps(value, keyPlatform()) : [];
  const name = capturing
    ? 'Keyboard shortcut, press keys to set'
    : caps.length === 0
      ? 'Keyboard shortcut: none'
      : `Keyboard shortcut ${caps.join(' ')}`;
  return (
    <div className="hotkey-field">
      <div className="hotkey-field__row">
        <button
          ref={button}
          type="button"
          className="btn hotkey-field__button"
          aria-label={name}
          onClick={() => {
            setCapturing(true);
            button.current?.focus();
          }}
          onBlur={() => setCapturing(false)}
        >
          {capturing
            ? 'Press a shortcut, Esc to cancel'
            : caps.length === 0
              ? 'Off'
              : caps.map((cap, i) => (
                  <span key={i} className="keycap">
                    {cap}
                  </span>
                ))}
        </button>
        {value && !capturing ? (
          <button type="button" className="btn-link" onClick={() => onChange(null)}>
            Clear
          </button>
        ) : null}
      </div>
      {error ? (
        <p className="meta meta--danger" aria-live="polite">
          {error}
        </p>
      ) : null}
    </div>
  );
}
