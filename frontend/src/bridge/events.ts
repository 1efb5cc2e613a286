import { useEffect, useRef } from 'react';
import { SHELL_OPS, transport, type EventHandler, type Unlisten } from './transport';

/** Subscribes to a back-end event; resolves with the operation that ends the subscription. */
export function listenEvent(name: string, handler: EventHandler): Promise<Unlisten> {
  return transport().listen(name, handler);
}

/** Emits an event to every window of the application (this one included). */
export function emitEvent(name: string, payload: unknown = null): Promise<void> {
  return transport()
    .invoke(SHELL_OPS.emitEvent, { event: name, payload })
    .then(() => undefined);
}

/**
 * Keeps the calling component subscribed to the named event while it is mounted (and, with
 * `enabled`, only while that holds). The latest handler is always the one called; a
 * subscription confirmed after unmount is ended at once, and a refused subscription is ignored.
 */
export function useBackendEvent<T = unknown>(name: string, handler: (payload: T) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let mounted = true;
    let unlisten: Unlisten | null = null;
    listenEvent(name, (payload) => {
      if (mounted) latest.current(payload as T);
    }).then(
      (stop) => {
        if (mounted) unlisten = stop;
        else stop();
      },
      () => {},
    );
    return () => {
      mounted = false;
      if (unlisten) unlisten();
    };
  }, [name, enabled]);
}
