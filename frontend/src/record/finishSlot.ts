// One page-wide slot for the handler that finishes the current recording. The record view
// fills it while it is mounted; a finish requested from elsewhere (the mini window's Stop)
// reaches that handler, or the caller's fallback when no record view is there.

export type FinishHandler = (sessionId: string) => void;

let slot: FinishHandler | null = null;

/** Stores the handler; the returned operation clears the slot only if it still holds this handler. */
export function registerFinishHandler(handler: FinishHandler): () => void {
  slot = handler;
  return () => {
    if (slot === handler) slot = null;
  };
}

/** Finishes the session through the stored handler, else through the fallback (id doubling as title). */
export function requestFinish(sessionId: string, fallback: (sessionId: string, title: string) => void): void {
  if (slot) slot(sessionId);
  else fallback(sessionId, sessionId);
}
