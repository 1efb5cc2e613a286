import type { CSSProperties } from 'react';
import type { Tag } from '../state/library';

export interface TagToggleChipProps {
  tag: Pick<Tag, 'id' | 'name' | 'color_hex'>;
  on: boolean;
  onToggle: () => void;
  /** The class of the chip while on; `tag-chip--on` unless the place shows "on" as plain. */
  onClass?: string;
  disabled?: boolean;
}

/** A tag that can be switched on and off (filters, choices, suggestions to keep). */
export function TagToggleChip({ tag, on, onToggle, onClass = 'tag-chip--on', disabled = false }: TagToggleChipProps) {
  const state = on ? onClass : 'tag-chip--off';
  return (
    <button
      type="button"
      className={`tag-chip tag-chip--button${state ? ` ${state}` : ''}`}
      style={{ '--tag-color': tag.color_hex } as CSSProperties}
      aria-pressed={on}
      disabled={disabled}
      onClick={onToggle}
    >
      <span className="tag-chip__dot" aria-hidden="true" />
      {tag.name}
    </button>
  );
}
