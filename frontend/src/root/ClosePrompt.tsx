import { useEffect } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { listenEvent } from '../bridge/events';
import { askClosePrompt } from '../confirm/confirmService';

// "cancel" clears a question the back end asked before the page listened. It goes once per
// page: sent again after a remount it would answer a question the user is looking at.
let cancelSent = false;

/**
 * Answers the back end's close question in the main window. Once the listener is in place it
 * also answers "cancel" once per page, which clears a question left pending from before.
 */
export function ClosePrompt() {
  useEffect(() => {
    let mounted = true;
    let stop: (() => void) | null = null;
    listenEvent('tavik://close/ask', () => {
      askClosePrompt().catch((failure: unknown) => console.error('close prompt:', failure));
    }).then(
      (unlisten) => {
        if (!mounted) {
          unlisten();
          return;
        }
        stop = unlisten;
        if (cancelSent) return;
        cancelSent = true;
        BackendApi.resolveClosePrompt('cancel').catch(() => {});
      },
      () => {},
    );
    return () => {
      mounted = false;
      stop?.();
    };
  }, []);
  return null;
}
