import { useSyncExternalStore, type ReactNode } from 'react';
import { BackendApi, type CloseChoice } from '../bridge/backendApi';
import { ConfirmDialog } from './ConfirmDialog';

export type Choice = 'confirm' | 'alternate' | 'cancel';

export interface AskSettings {
  title: ReactNode;
  body?: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  /** Hides the cancel button (Escape and the backdrop still cancel). */
  hideCancel?: boolean;
  danger?: boolean;
  typedConfirm?: string;
  alternateLabel?: string;
}

interface PendingRequest {
  key: number;
  settings: AskSettings;
  resolve: (choice: Choice) => void;
}

// At most one page-wide question at a time; a new one answers the one it displaces "cancel".
let pending: PendingRequest | null = null;
let nextKey = 1;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const currentRequest = () => pending;

export function askChoice(settings: AskSettings): Promise<Choice> {
  const displaced = pending;
  pending = null;
  displaced?.resolve('cancel');
  return new Promise<Choice>((resolve) => {
    let answered = false;
    const request: PendingRequest = {
      key: nextKey++,
      settings,
      resolve: (choice) => {
        if (answered) return;
        answered = true;
        resolve(choice);
      },
    };
    pending = request;
    notify();
  });
}

export async function askConfirm(settings: AskSettings): Promise<boolean> {
  return (await askChoice(settings)) === 'confirm';
}

export async function showNotice(title: ReactNode, body?: ReactNode, okLabel = 'OK'): Promise<void> {
  await askChoice({ title, body, confirmLabel: okLabel, hideCancel: true });
}

function answer(request: PendingRequest, choice: Choice): void {
  if (pending === request) {
    pending = null;
    notify();
  }
  request.resolve(choice);
}

/** Draws the pending page-wide question; mounted once in each window that asks. */
export function ConfirmHost() {
  const request = useSyncExternalStore(subscribe, currentRequest, currentRequest);
  if (!request) return null;
  const { settings } = request;
  return (
    <ConfirmDialog
      key={request.key}
      elevated
      title={settings.title}
      body={settings.body}
      confirmLabel={settings.confirmLabel ?? 'OK'}
      cancelLabel={settings.hideCancel ? '' : (settings.cancelLabel ?? 'Cancel')}
      danger={settings.danger}
      typedConfirm={settings.typedConfirm}
      alternateLabel={settings.alternateLabel}
      onCancel={() => answer(request, 'cancel')}
      onAlternate={() => answer(request, 'alternate')}
      onConfirm={() => answer(request, 'confirm')}
    />
  );
}

const CLOSE_CHOICES: Record<Choice, CloseChoice> = { confirm: 'minimize', alternate: 'quit', cancel: 'cancel' };

/** Asks whether closing the main window minimises or quits, and tells the back end. */
export async function askClosePrompt(): Promise<void> {
  const choice = await askChoice({
    title: 'Minimize Tavik when you close the window?',
    body: 'Tavik keeps running and recording in the taskbar or Dock. Change this in Settings → Display, with Nerd Mode on.',
    confirmLabel: 'Minimize',
    alternateLabel: 'Quit',
    hideCancel: true,
  });
  await BackendApi.resolveClosePrompt(CLOSE_CHOICES[choice]).catch(() => {});
}

/** Answers every open question "cancel" (tests start from an empty page). */
export function resetConfirmForTest(): void {
  const request = pending;
  pending = null;
  request?.resolve('cancel');
  notify();
}
