// Page visibility: stores and views refresh when the window is shown again, because the
// back end may have changed things while nobody was looking.

export function pageVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

/** Calls `listener` each time the page turns visible; returns the operation that stops it. */
export function onPageShown(listener: () => void): () => void {
  const handler = () => {
    if (pageVisible()) listener();
  };
  document.addEventListener('visibilitychange', handler);
  return () => document.removeEventListener('visibilitychange', handler);
}
