import { useEffect } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { listenEvent } from '../bridge/events';
import { askClosePrompt } from '../confirm/confirmService';

/**
 * Answers the back end's close question in the main window. Once the listener is in place it
 * also answers "cancel" once, which clears a question left pending from before the page listened.
 */
export function ClosePrompt() {
  useEffect(() => {
    let mounted = true;
    let stop: (() => void) | null = null;
    listenEvent('tavik://close/ask', () => {
      void askClosePrompt();
    }).then(
      (unlisten) => {
        if (!mounted) {
          unlisten();
          return;
        }
        stop = unlisten;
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
