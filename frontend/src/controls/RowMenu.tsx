import { useRef, useState } from 'react';
import { useDismissOnOutside } from '../furniture/useDismissOnOutside';

export interface RowMenuItem {
  label?: string | null;
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
}

export interface RowMenuProps {
  items: RowMenuItem[];
  /** Accessible label of the kebab button. */
  label?: string;
  disabled?: boolean;
  busy?: boolean;
  /** Opens the popup above the button (for rows near the bottom of the window). */
  up?: boolean;
}

/** A kebab button with a popup of a row's actions; nothing when no item has a label. */
export function RowMenu({ items, label = 'Row actions', disabled = false, busy = false, up = false }: RowMenuProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismissOnOutside(open, box, () => setOpen(false));
  const shown = items.filter((item) => item.label);
  if (shown.length === 0) return null;
  return (
    <div className="row-menu" ref={box}>
      <button
        type="button"
        className="row-menu__kebab"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={label}
        disabled={disabled || busy}
        onClick={() => setOpen((was) => !was)}
      >
        {busy ? '…' : '⋯'}
      </button>
      {open ? (
        <div className={`menu row-menu__pop${up ? ' row-menu__pop--up' : ''}`} role="menu">
          {shown.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              className={`menu__item${item.danger ? ' menu__item--danger' : ''}`}
              disabled={item.disabled}
              onClick={() => {
                setOpen(false);
                item.onSelect();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
