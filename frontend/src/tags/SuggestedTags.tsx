import { useState, type CSSProperties } from 'react';
import type { Tag } from '../state/library';
import { lastTimeLabel, vocabEvidenceText } from './tagLogic';
import { TagToggleChip } from './TagToggleChip';

export interface SuggestedTagGhostsProps {
  suggestions: { tag_id: string; evidence: unknown }[];
  tags: Tag[];
  onAccept: (tagId: string) => void;
}

/** Vocabulary suggestions as ghost chips; a click accepts one. */
export function SuggestedTagGhosts({ suggestions, tags, onAccept }: SuggestedTagGhostsProps) {
  const known = suggestions
    .map((suggestion) => ({ suggestion, tag: tags.find((tag) => tag.id === suggestion.tag_id) }))
    .filter((entry): entry is { suggestion: SuggestedTagGhostsProps['suggestions'][number]; tag: Tag } => !!entry.tag);
  if (known.length === 0) return null;
  return (
    <>
      {known.map(({ suggestion, tag }) => (
        <button
          key={tag.id}
          type="button"
          className="tag-chip tag-chip--button tag-chip--ghost"
          style={{ '--tag-color': tag.color_hex } as CSSProperties}
          title={vocabEvidenceText(suggestion.evidence)}
          aria-label={`Suggested tag: ${tag.name}`}
          onClick={(event) => {
            event.stopPropagation();
            onAccept(tag.id);
          }}
        >
          <span className="tag-chip__dot" aria-hidden="true" />
          {tag.name}
        </button>
      ))}
    </>
  );
}

export interface LastTimeTagsChipProps {
  suggestion: { tag_ids: string[] };
  tags: Tag[];
  onApply: (chosen: string[], rejected: string[]) => void;
}

/** The tags of the previous meeting of the same kind, applied together after a look. */
export function LastTimeTagsChip({ suggestion, tags, onApply }: LastTimeTagsChipProps) {
  const [open, setOpen] = useState(false);
  const [off, setOff] = useState<string[]>([]);
  const listed = suggestion.tag_ids
    .map((id) => tags.find((tag) => tag.id === id))
    .filter((tag): tag is Tag => !!tag);
  if (listed.length === 0) return null;
  return (
    <span className="last-time-chip">
      <button type="button" className="tag-chip tag-chip--button tag-chip--ghost" onClick={() => setOpen((was) => !was)}>
        {lastTimeLabel(listed.map((tag) => tag.name))}
      </button>
      {open ? (
        <span className="last-time-chip__panel">
          {listed.map((tag) => {
            const on = !off.includes(tag.id);
            return (
              <TagToggleChip
                key={tag.id}
                tag={tag}
                on={on}
                onToggle={() => setOff((was) => (on ? [...was, tag.id] : was.filter((id) => id !== tag.id)))}
              />
            );
          })}
          <button
            type="button"
            className="btn btn--primary last-time-chip__apply"
            onClick={() => {
              const ids = listed.map((tag) => tag.id);
              onApply(
                ids.filter((id) => !off.includes(id)),
                ids.filter((id) => off.includes(id)),
              );
              setOpen(false);
            }}
          >
            Apply
          </button>
        </span>
      ) : null}
    </span>
  );
}
