// One page-wide slot asked before every navigation: a view with unsaved work puts a question
// here and takes it away when the work is saved or dropped.

export type LeaveGuard = () => Promise<boolean>;

let guard: LeaveGuard | null = null;

export function setLeaveGuard(next: LeaveGuard | null): void {
  guard = next;
}

/** Yes when nothing guards the current view, else the guard's answer. */
export function confirmLeave(): Promise<boolean> {
  return guard ? guard() : Promise.resolve(true);
}
