import { useSyncExternalStore } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { listenEvent } from '../bridge/events';

/** Whether the meetings' content key is open on this computer. */
export type ContentKeyValue = 'ok' | 'missing' | 'unopenable';

let value: ContentKeyValue = 'ok';
let subscribed = false;
let subscribing = false;
const listeners = new Set<() => void>();

function asValue(raw: unknown): ContentKeyValue | null {
  return raw === 'ok' || raw === 'missing' || raw === 'unopenable' ? raw : null;
}

function watchKeyChanges(): void {
  if (subscribed || subscribing) return;
  subscribing = true;
  listenEvent('encryption:keys_changed', () => {
    void refreshContentKeyState();
  }).then(
    () => {
      subscribing = false;
      subscribed = true;
    },
    () => {
      // The next set tries again.
      subscribing = false;
    },
  );
}

export function contentKeyState(): ContentKeyValue {
  return value;
}

export function subscribeContentKeyState(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Sets the state from a status value; only a change reaches the subscribers. */
export function setContentKeyState(next: ContentKeyValue): void {
  watchKeyChanges();
  if (next === value) return;
  value = next;
  for (const listener of [...listeners]) listener();
}

/** Asks the back end again; a failed or unreadable answer leaves the state as it was. */
export async function refreshContentKeyState(): Promise<ContentKeyValue> {
  try {
    const status = await BackendApi.encryptionStatus();
    const next = asValue(status?.content_key);
    if (next) setContentKeyState(next);
  } catch {
    // Unchanged.
  }
  return value;
}

export function useContentKeyState(): ContentKeyValue {
  return useSyncExternalStore(subscribeContentKeyState, contentKeyState, contentKeyState);
}
