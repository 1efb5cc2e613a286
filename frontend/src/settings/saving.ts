import { errorText } from '../bridge/errorText';
import { patchMachineSettings, patchSettings } from '../state/stores';
import { showToast } from '../toasts/toastStore';

/** The one toast every failed settings write raises; the store is back at the stored value. */
export function showSaveFailed(failure: unknown): void {
  showToast({
    id: 'settings-save',
    severity: 'error',
    title: "That setting didn't save",
    body: errorText(failure),
    autoDismissMs: 8000,
  });
}

/** Writes one machine setting without waiting; a failure is told by the toast. */
export function saveMachineSetting(patch: Record<string, unknown>): void {
  patchMachineSettings(patch).catch(showSaveFailed);
}

/** Writes one profile setting without waiting; a failure is told by the toast. */
export function saveSetting(patch: Record<string, unknown>): void {
  patchSettings(patch).catch(showSaveFailed);
}

/** "1 session" / "2 sessions". */
export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}
