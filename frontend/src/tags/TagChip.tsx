import type { CSSProperties } from 'react';
import type { Tag } from '../state/library';

export interface TagChipProps {
  tag: Pick<Tag, 'id' | 'name' | 'color_hex'>;
  onEdit?: () => void;
  onRemove?: () => void;
}

/** A tag in its colour, with optional marks to edit its prompt and to remove it. */
export function TagChip({ tag, onEdit, onRemove }: TagChipProps) {
  return (
    <span className="tag-chip" style={{ '--tag-color': tag.color_hex } as CSSProperties}>
      <span className="tag-chip__dot" aria-hidden="true" />
      {tag.name}
      {onEdit ? (
        <button
          type="button"
          className="tag-chip__pencil"
          title={`Edit ${tag.name} prompt`}
          aria-label={`Edit ${tag.name} prompt`}
          onClick={(event) => {
            event.stopPropagation();
            onEdit();
          }}
        >
          ✎
        </button>
      ) : null}
      {onRemove ? (
        <button
          type="button"
          className="tag-chip__pencil"
          title={`Remove ${tag.name}`}
          aria-label={`Remove ${tag.name}`}
          onClick={(event) => {
            event.stopPropagation();
            onRemove();
          }}
        >
          ×
        </button>
      ) : null}
    </span>
  );
}
