import { useEffect } from 'react';
import { askConfirm } from '../confirm/confirmService';
import { setLeaveGuard } from '../root/leaveGuard';

/**
 * While `dirty` holds, leaving the view (the rail, or another Settings section) first asks
 * whether to drop the unsaved edits.
 */
export function useUnsavedGuard(dirty: boolean, body: string): void {
  useEffect(() => {
    if (!dirty) return;
    setLeaveGuard(() =>
      askConfirm({ title: 'Discard unsaved changes?', body, confirmLabel: 'Discard', danger: true }),
    );
    return () => setLeaveGuard(null);
  }, [dirty, body]);
}
