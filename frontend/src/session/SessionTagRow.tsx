import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { useTagSuggestions } from '../gates/tagSuggestions';
import { useTags, type Tag } from '../state/library';
import { LastTimeTagsChip, SuggestedTagGhosts } from '../tags/SuggestedTags';
import { TagChip } from '../tags/TagChip';
import { TagCombobox } from '../tags/TagCombobox';
import { mergeTagSuggestions } from '../tags/tagLogic';
import { TagSettingsDialog } from '../tags/TagSettingsDialog';
import { showToast } from '../toasts/toastStore';
import type { SessionMeta } from './useSessionData';

export interface SessionTagRowProps {
  sessionId: string;
  meta: SessionMeta;
  /** After every change of the assigned tags: reload the page and tell the library. */
  onTagsChanged: () => void;
  onReload: () => void;
  onMessage: (text: string | null) => void;
}

/** The session's tags, the suggested ones, the combobox and who else attended. */
export function SessionTagRow({ sessionId, meta, onTagsChanged, onReload, onMessage }: SessionTagRowProps) {
  const tags = useTags();
  const suggestions = useTagSuggestions(sessionId);
  const [editing, setEditing] = useState<Tag | null>(null);
  const assigned = meta.tag_ids ?? [];
  const shown = assigned.map((id) => tags.find((tag) => tag.id === id)).filter((tag): tag is Tag => !!tag);

  const assign = (ids: string[]) => {
    BackendApi.sessionAssignTags(sessionId, ids).then(onTagsChanged, (error: unknown) => onMessage(errorText(error)));
  };
  const add = (id: string) => {
    if (!assigned.includes(id)) assign([...assigned, id]);
  };
  const dismiss = (tagId: string) => {
    BackendApi.sessionDismissTagSuggestions(sessionId, [tagId]).then(
      () => {
        const name = tags.find((tag) => tag.id === tagId)?.name ?? 'tag';
        showToast({
          id: `tag-suggest-undo-${sessionId}-${tagId}`,
          severity: 'info',
          title: `Dismissed suggestion “${name}”`,
          autoDismissMs: 6000,
          actions: [
            {
              label: 'Undo',
              primary: true,
              onClick: () => {
                BackendApi.sessionUndismissTagSuggestions(sessionId, [tagId]).catch((error: unknown) => onMessage(errorText(error)));
              },
            },
          ],
        });
      },
      (error: unknown) => onMessage(errorText(error)),
    );
  };
  const others = (meta.attendees ?? []).filter((attendee) => attendee.role === 'other');

  return (
    <div className="session-tags">
      {shown.map((tag) => (
        <TagChip key={tag.id} tag={tag} onEdit={() => setEditing(tag)} onRemove={() => assign(assigned.filter((id) => id !== tag.id))} />
      ))}
      {assigned.length === 0 && suggestions ? (
        <>
          {suggestions.last_time ? (
            <LastTimeTagsChip
              suggestion={suggestions.last_time}
              tags={tags}
              onApply={(chosen, rejected) => {
                BackendApi.sessionApplyTagSuggestions(sessionId, [...assigned, ...chosen], rejected).then(onTagsChanged, (error: unknown) =>
                  onMessage(errorText(error)),
                );
              }}
            />
          ) : null}
          <SuggestedTagGhosts suggestions={suggestions.vocab ?? []} tags={tags} onAccept={add} />
        </>
      ) : null}
      <TagCombobox
        exclude={assigned}
        suggestions={mergeTagSuggestions(suggestions, tags, assigned)}
        onPick={(tag) => add(tag.id)}
        onDismissSuggestion={dismiss}
      />
      {others.length > 0 ? <span className="meta session-tags__with">w/ {others.map((a) => a.display_name).join(', ')}</span> : null}
      {editing ? <TagSettingsDialog tag={editing} onClose={() => setEditing(null)} onSaved={() => onReload()} /> : null}
    </div>
  );
}
