import { useBackendEvent } from '../bridge/events';
import { showToast } from '../toasts/toastStore';
import { runToast, type RunEvent } from './runRecords';

/** Reports every workflow run as a toast wherever the user is; a click leads to History. */
export function WorkflowRunToasts({ openHistory }: { openHistory: () => void }) {
  useBackendEvent<RunEvent | null>('workflow:run', (event) => {
    if (!event || typeof event !== 'object' || typeof event.run_id !== 'string') return;
    showToast(runToast(event, openHistory));
  });
  return null;
}
