import type { InputHTMLAttributes, ReactNode } from 'react';

export interface LabelledInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'value' | 'id'> {
  id: string;
  label: ReactNode;
  value: string;
  onValue: (value: string) => void;
  /** Called when Enter is pressed in the field. */
  onEnter?: () => void;
}

/** A full-width field under its own label; Enter submits. */
export function LabelledInput({ id, label, value, onValue, onEnter, style, ...input }: LabelledInputProps) {
  return (
    <>
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <input
        {...input}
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
