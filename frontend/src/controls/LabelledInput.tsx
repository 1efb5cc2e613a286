import { useEffect, useRef, type InputHTMLAttributes, type ReactNode } from 'react';

export interface LabelledInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'value' | 'id'> {
  id: string;
  label: ReactNode;
  value: string;
  onValue: (value: string) => void;
  /** Called when Enter is pressed in the field. */
  onEnter?: () => void;
  /**
   * Takes the focus back each time this turns true. A field disabled while its command runs
   * loses the focus; after a failure the user should be able to type again at once.
   */
  refocus?: boolean;
}

/** A full-width field under its own label; Enter submits. */
export function LabelledInput({ id, label, value, onValue, onEnter, refocus = false, style, ...input }: LabelledInputProps) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (refocus) ref.current?.focus();
  }, [refocus]);
  return (
    <>
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <input
        {...input}
        ref={ref}
        id={id}
        value={value}
        style={{ display: 'block', width: '100%', marginTop: 6, ...style }}
        onChange={(event) => onValue(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && onEnter) onEnter();
        }}
      />
    </>
  );
}
