import { useSyncExternalStore } from 'react';
import { listenEvent } from '../bridge/events';
import { onPageShown } from './visibility';

export interface EventStore<T> {
  /** Hook: the current value; re-renders on change and starts the store. */
  use(): T;
  /** The current value, without starting the store. */
  get(): T;
  /** Starts the store and adds a listener; returns the operation that removes it. */
  subscribe(listener: () => void): () => void;
  /** Fetches again (starting the store first when needed); rejects when the fetch fails. */
  refresh(): Promise<void>;
  /** Pushes a value as the event would. */
  set(value: T): void;
}

/**
 * A page-wide value fed by one back-end event that carries the complete new value, and
 * fetched with its paired command on first use and whenever the page is shown again. Every
 * push and every fetch raises a generation counter; a fetch applies its answer only when no
 * push or later fetch came after it, so an older answer never overwrites a newer event.
 */
export function createEventStore<T>(
  eventName: string,
  fetch: () => Promise<T>,
  initial: T,
  equal: (a: T, b: T) => boolean = Object.is,
  /** Runs once, when the store starts: what else the value follows. */
  onStart?: () => void,
): EventStore<T> {
  let value = initial;
  let generation = 0;
  let started: Promise<void> | null = null;
  let watchingVisibility = false;
  const listeners = new Set<() => void>();

  function apply(next: T): void {
    if (equal(value, next)) return;
    value = next;
    for (const listener of [...listeners]) listener();
  }

  function push(next: T): void {
    generation += 1;
    apply(next);
  }

  function fetchNow(): Promise<void> {
    generation += 1;
    const mine = generation;
    return fetch().then((answer) => {
      if (generation === mine) apply(answer);
    });
  }

  // Starting: subscribe to the event (a refused subscription is not retried), run the first
  // fetch, and from then on fetch again whenever the page is shown. Returns the first fetch.
  function begin(): Promise<void> {
    listenEvent(eventName, (payload) => push(payload as T)).catch(() => {});
    const first = fetchNow();
    started = first.catch(() => {});
    onStart?.();
    if (!watchingVisibility) {
      watchingVisibility = true;
      onPageShown(() => {
        if (started) fetchNow().catch(() => {});
      });
    }
    return first;
  }

  function subscribe(listener: () => void): () => void {
    if (!started) begin().catch(() => {});
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }

  const get = () => value;

  return {
    use: () => useSyncExternalStore(subscribe, get, get),
    get,
    subscribe,
    refresh() {
      return started ? fetchNow() : begin();
    },
    set: push,
  };
}
