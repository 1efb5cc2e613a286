import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { listenEvent } from '../bridge/events';
import { onPageShown } from './visibility';

export interface LibraryChange {
  kind: 'added' | 'finalized' | 'deleted' | 'updated';
  session_id: string;
}

export interface Tag {
  id: string;
  name: string;
  color_hex: string;
  use_count: number;
  prompt_md: string;
  vocab_md: string;
}

// Library-change fan-out: one subscription to `library:changed` for the whole page, and a
// synthetic "updated" change whenever the page is shown again.
const libraryListeners = new Set<(change: LibraryChange) => void>();
let librarySubscribed = false;
let watchingShown = false;

function fanOut(change: LibraryChange): void {
  for (const listener of [...libraryListeners]) {
    try {
      listener(change);
    } catch (error) {
      console.error('library listener failed', error);
    }
  }
}

export function onLibraryChanged(listener: (change: LibraryChange) => void): () => void {
  libraryListeners.add(listener);
  if (!librarySubscribed) {
    librarySubscribed = true;
    // A refused subscription is tried again by the next caller.
    listenEvent('library:changed', (payload) => fanOut(payload as LibraryChange)).catch(() => {
      librarySubscribed = false;
    });
  }
  if (!watchingShown) {
    watchingShown = true;
    onPageShown(() => fanOut({ kind: 'updated', session_id: '' }));
  }
  return () => {
    libraryListeners.delete(listener);
  };
}

// The tag cache: the last list fetched, refreshed on every library change.
let cachedTags: Tag[] | null = null;
let tagsWatching = false;
const tagUsers = new Set<(tags: Tag[]) => void>();

export async function refreshTags(): Promise<void> {
  let tags: Tag[];
  try {
    tags = await BackendApi.listTags();
  } catch {
    return;
  }
  cachedTags = tags;
  for (const user of [...tagUsers]) user(tags);
}

/** The cached tag list (empty before the first fetch), kept current for the component. */
export function useTags(): Tag[] {
  const [tags, setTags] = useState<Tag[]>(() => cachedTags ?? []);
  useEffect(() => {
    if (!tagsWatching) {
      tagsWatching = true;
      onLibraryChanged(() => {
        refreshTags();
      });
    }
    tagUsers.add(setTags);
    if (cachedTags === null) refreshTags();
    else setTags(cachedTags);
    return () => {
      tagUsers.delete(setTags);
    };
  }, []);
  return tags;
}
