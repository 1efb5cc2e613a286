import { useEffect } from 'react';
import { dismissToast, showToast } from '../toasts/toastStore';
import { cancelQuestion, useQa } from './qaStore';

const TOAST_ID = 'qa-ask';

/** Mirrors the page-wide question as a toast, so it can be followed from any view. */
export function QaToast({ openSearch }: { openSearch: () => void }) {
  const { status, query, error } = useQa();
  useEffect(() => {
    switch (status) {
      case 'asking':
        showToast({
          id: TOAST_ID,
          severity: 'working',
          title: 'Asking AI…',
          body: query ?? '',
          onClick: openSearch,
          actions: [{ label: 'Cancel', onClick: cancelQuestion }],
        });
        break;
      case 'done':
        showToast({ id: TOAST_ID, severity: 'done', title: 'Answer ready', body: query ?? '', onClick: openSearch, autoDismissMs: 8000 });
        break;
      case 'error':
        showToast({ id: TOAST_ID, severity: 'error', title: 'Ask failed', body: error ?? '', onClick: openSearch, autoDismissMs: 10_000 });
        break;
      default:
        dismissToast(TOAST_ID, false);
    }
  }, [status, query, error, openSearch]);
  return null;
}
