import type { ReactNode } from 'react';

export interface FieldProps {
  label: ReactNode;
  htmlFor?: string;
  title?: string;
  children: ReactNode;
}

/** A control with its own label. */
export function Field({ label, htmlFor, title, children }: FieldProps) {
  return (
    <div className="field">
      <label className="field-label" htmlFor={htmlFor} title={title}>
        {label}
      </label>
      {children}
    </div>
  );
}
