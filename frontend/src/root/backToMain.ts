import { useEffect } from 'react';
import { BackendApi } from '../bridge/backendApi';

/** Brings the main window back (the mini window hides); a failure leaves things as they are. */
export function backToMainWindow(): void {
  BackendApi.showMainWindow().catch(() => {});
}

/**
 * Escape in the mini window is the way back to the main window, unless a dialog of its own
 * took the key first.
 */
export function useEscapeToMainWindow(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      // Decided once every listener had the key: a dialog registered later may take it.
      setTimeout(() => {
        if (!event.defaultPrevented) backToMainWindow();
      }, 0);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
