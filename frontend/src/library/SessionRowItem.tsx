import type { CSSProperties } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { KindChip } from '../controls/kindChip';
import { useTagSuggestions } from '../gates/tagSuggestions';
import { formatClock, formatShortDay, formatTime } from '../state/format';
import type { Tag } from '../state/library';
import { SuggestedTagGhosts } from '../tags/SuggestedTags';
import { rowDuration, type SessionRow } from './libraryList';

function when(row: SessionRow): string {
  const at = row.created_at_unix_seconds;
  return typeof at === 'number' ? `${formatShortDay(at)} ${formatTime(at)}` : '';
}

function Ghosts({ row, tags }: { row: SessionRow; tags: Tag[] }) {
  const suggestions = useTagSuggestions(row.session_id);
  if (!suggestions || (suggestions.vocab ?? []).length === 0) return null;
  return (
    <SuggestedTagGhosts
      suggestions={suggestions.vocab}
      tags={tags}
      onAccept={(tagId) => {
        BackendApi.sessionAssignTags(row.session_id, [tagId]).catch(() => {});
      }}
    />
  );
}

function TagDots({ row, tags }: { row: SessionRow; tags: Tag[] }) {
  const known = (row.tag_ids ?? []).map((id) => tags.find((tag) => tag.id === id)).filter((tag): tag is Tag => !!tag);
  if (known.length === 0) return null;
  return (
    <span className="session-row__tags" title={known.map((tag) => tag.name).join(', ')}>
      {known.slice(0, 2).map((tag) => (
        <span key={tag.id} className="session-row__tagdot" title={tag.name} style={{ '--tag-color': tag.color_hex } as CSSProperties} />
      ))}
      {known.length > 2 ? <span className="session-row__tagmore">+{known.length - 2}</span> : null}
    </span>
  );
}

export interface SessionRowItemProps {
  row: SessionRow;
  tags: Tag[];
  active: boolean;
  onSelect: () => void;
  onEnterRecoveryKey: () => void;
}

/** One meeting in the library's list. */
export function SessionRowItem({ row, tags, active, onSelect, onEnterRecoveryKey }: SessionRowItemProps) {
  if (row.locked) {
    return (
      <div className="session-row session-row--locked" data-session={row.session_id}>
        <span className="session-row__title">{row.waiting_for_key ? 'Waiting for your other desktop' : 'Locked recording'}</span>
        <span className="session-row__meta meta">{when(row)}</span>
        {row.waiting_for_key ? (
          <span className="meta">This recording opens once its key syncs in.</span>
        ) : (
          <button type="button" className="btn-link" onClick={onEnterRecoveryKey}>
            Enter old recovery key
          </button>
        )}
      </div>
    );
  }
  return (
    <div
      className={active ? 'session-row session-row--active' : 'session-row'}
      data-session={row.session_id}
      role="button"
      tabIndex={0}
      onClick={onSelect}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onSelect();
        }
      }}
    >
      <span className="session-row__title">
        {row.title || 'Untitled'}
        <KindChip kind={row.recording_kind} />
        {row.interrupted && !row.finalized_at_unix_seconds ? (
          // The badge follows the session's state: it goes once the recovered meeting is finished.
          <span
            className="session-row__badge"
            title="Interrupted recording (force-quit or crash) — Tavik finishes it from the partial capture."
          >
            interrupted
          </span>
        ) : null}
      </span>
      <span className="session-row__meta meta">
        {when(row)} · {rowDuration(row, formatClock)}
      </span>
      <span className="session-row__marks">
        <TagDots row={row} tags={tags} />
        {(row.tag_ids ?? []).length === 0 && row.has_transcript ? <Ghosts row={row} tags={tags} /> : null}
      </span>
    </div>
  );
}
