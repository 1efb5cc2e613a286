import { useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { onLibraryChanged, useTags } from '../state/library';

export interface TagSuggestions {
  vocab: { tag_id: string; evidence: string }[];
  last_time: { tag_ids: string[] } | null;
}

// Page-wide cache of tag suggestions by session; a failed fetch stores nothing, so the next
// library change for that session tries again.
const cache = new Map<string, TagSuggestions>();

export async function fetchTagSuggestions(sessionId: string): Promise<TagSuggestions | null> {
  try {
    const answer = (await BackendApi.tagSuggestForSession(sessionId)) as TagSuggestions;
    cache.set(sessionId, answer);
    return answer;
  } catch {
    return null;
  }
}

export function cachedTagSuggestions(sessionId: string): TagSuggestions | null {
  return cache.get(sessionId) ?? null;
}

/** The suggestions of one session, fetched on first use and again after each change that concerns it. */
export function useTagSuggestions(sessionId: string | null | undefined): TagSuggestions | null {
  const [value, setValue] = useState<TagSuggestions | null>(() => (sessionId ? cachedTagSuggestions(sessionId) : null));
  const tags = useTags();

  useEffect(() => {
    if (!sessionId) {
      setValue(null);
      return;
    }
    let live = true;
    const load = () => {
      fetchTagSuggestions(sessionId).then((answer) => {
        if (live && answer) setValue(answer);
      });
    };
    const cached = cachedTagSuggestions(sessionId);
    setValue(cached);
    if (!cached) load();
    const stop = onLibraryChanged((change) => {
      cache.delete(change.session_id);
      if (change.session_id === sessionId) load();
    });
    return () => {
      live = false;
      stop();
    };
  }, [sessionId]);

  // A changed tag list makes the suggestions stale: they name tags by id and carry evidence.
  const tagsKey = tags.map((tag) => `${tag.id}\u0000${tag.name}\u0000${tag.vocab_md}`).join('\u0001');
  const seenTagsKey = useRef<string | null>(null);
  useEffect(() => {
    const previous = seenTagsKey.current;
    seenTagsKey.current = tagsKey;
    if (previous === null || previous === tagsKey || !sessionId) return;
    cache.delete(sessionId);
    let live = true;
    fetchTagSuggestions(sessionId).then((answer) => {
      if (live && answer) setValue(answer);
    });
    return () => {
      live = false;
    };
  }, [tagsKey, sessionId]);

  return sessionId ? value : null;
}

/** Empties the cache (tests start from an empty page). */
export function resetTagSuggestionsForTest(): void {
  cache.clear();
}
