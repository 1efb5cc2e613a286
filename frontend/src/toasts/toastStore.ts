import { useSyncExternalStore } from 'react';

export type ToastSeverity = 'working' | 'done' | 'info' | 'warning' | 'error';

export interface ToastAction {
  label: string;
  onClick: () => void;
  primary?: boolean;
}

export interface Toast {
  id: string;
  severity: ToastSeverity;
  title: string;
  body?: string;
  progress?: number;
  actions?: ToastAction[];
  onClick?: () => void;
  autoDismissMs?: number;
  onDismiss?: () => void;
}

// The page-wide toast list, oldest first. One id per piece of work: a later report about the
// same work replaces the earlier card in its place. A toast the user closed stays closed while
// its producer keeps reporting the same words, and comes back when the words change.
let toasts: Toast[] = [];
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const dismissed = new Map<string, string>();
const listeners = new Set<() => void>();

function signature(toast: Toast): string {
  return [toast.severity, toast.title, toast.body ?? ''].join('\u0000');
}

function notify(): void {
  for (const listener of [...listeners]) listener();
}

function cancelTimer(id: string): void {
  const timer = timers.get(id);
  if (timer !== undefined) {
    clearTimeout(timer);
    timers.delete(id);
  }
}

export function showToast(toast: Toast): void {
  const memory = dismissed.get(toast.id);
  if (memory !== undefined) {
    if (memory === signature(toast)) return;
    dismissed.delete(toast.id);
  }
  const index = toasts.findIndex((t) => t.id === toast.id);
  toasts = index >= 0 ? toasts.map((t, i) => (i === index ? toast : t)) : [...toasts, toast];
  cancelTimer(toast.id);
  if (toast.severity !== 'working' && typeof toast.autoDismissMs === 'number' && toast.autoDismissMs > 0) {
    timers.set(
      toast.id,
      setTimeout(() => dismissToast(toast.id, false), toast.autoDismissMs),
    );
  }
  notify();
}

export function dismissToast(id: string, byUser: boolean): void {
  const toast = toasts.find((t) => t.id === id);
  if (!toast) {
    if (!byUser) dismissed.delete(id);
    return;
  }
  if (byUser) dismissed.set(id, signature(toast));
  else dismissed.delete(id);
  toasts = toasts.filter((t) => t.id !== id);
  cancelTimer(id);
  notify();
  if (byUser) toast.onDismiss?.();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function currentToasts(): Toast[] {
  return toasts;
}

export function useToasts(): Toast[] {
  return useSyncExternalStore(subscribe, currentToasts, currentToasts);
}

/** Clears the list, the timers and the dismissal memory (tests start from an empty page). */
export function resetToastsForTest(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  dismissed.clear();
  toasts = [];
  notify();
}
