import type { ReactNode } from 'react';
import { useNerdMode } from '../state/stores';

export interface SettingsGroupProps {
  title?: ReactNode;
  hint?: ReactNode;
  /** The computer whose own settings the group holds (its machine name); shown only in Nerd Mode. */
  scope?: string;
  children?: ReactNode;
}

/** What the scope badge means: a bare machine name such as "VM" says nothing by itself. */
export function scopeTitle(scope: string): string {
  return `Kept for this computer (${scope}) only: other computers that share this profile keep their own.`;
}

export function SettingsGroup({ title, hint, scope, children }: SettingsGroupProps) {
  const nerd = useNerdMode();
  return (
    <section className="set-group">
      {title ? (
        <h2 className="set-group__title">
          {title}
          {scope && nerd ? (
            <span className="set-group__scope" title={scopeTitle(scope)}>
              {scope}
            </span>
          ) : null}
        </h2>
      ) : null}
      {hint ? <p className="set-group__hint">{hint}</p> : null}
      {children}
    </section>
  );
}

export interface SettingsRowProps {
  label: ReactNode;
  help?: ReactNode;
  stacked?: boolean;
  children?: ReactNode;
}

export function SettingsRow({ label, help, stacked = false, children }: SettingsRowProps) {
  return (
    <div className={stacked ? 'set-row set-row--stack' : 'set-row'}>
      <div>
        <div className="set-row__label">{label}</div>
        {help ? <p className="set-row__help">{help}</p> : null}
      </div>
      {children}
    </div>
  );
}

export interface SwitchProps {
  checked: boolean;
  onChange: (next: boolean) => void;
  label: string;
  disabled?: boolean;
}

/** An on/off button without state of its own. */
export function Switch({ checked, onChange, label, disabled = false }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      className="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    />
  );
}
