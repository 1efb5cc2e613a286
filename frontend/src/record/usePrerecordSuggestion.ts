import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';

const SUGGEST_DELAY_MS = 300;

/**
 * The tags of the last meeting like the one about to start, looked up shortly after the title
 * stops changing. A default title says nothing about the meeting, so it counts as none.
 */
export function usePrerecordSuggestion(
  picking: boolean,
  title: string,
  defaultTitle: string | null,
  calendarLink: unknown,
): { tag_ids: string[] } | null {
  const [suggestion, setSuggestion] = useState<{ tag_ids: string[] } | null>(null);
  useEffect(() => {
    if (!picking) return;
    const trimmed = title.trim();
    const named = trimmed === '' || trimmed === defaultTitle ? null : trimmed;
    if (named === null && !calendarLink) {
      setSuggestion(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      BackendApi.tagSuggestPrerecord(named, calendarLink ?? null).then(
        (answer) => {
          const ids = (answer as { tag_ids?: unknown } | null)?.tag_ids;
          if (live) setSuggestion(Array.isArray(ids) ? { tag_ids: ids.filter((id): id is string => typeof id === 'string') } : null);
        },
        () => live && setSuggestion(null),
      );
    }, SUGGEST_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [picking, title, defaultTitle, calendarLink]);
  return suggestion;
}
