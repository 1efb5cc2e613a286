import { BackendApi } from '../bridge/backendApi';
import { setContentKeyState, type ContentKeyValue } from '../vault/contentKeyState';

/** Where the main window is in its start-up. */
export type Phase = 'loading' | 'eula' | 'consent' | 'welcome' | 'unlock' | 'recovery' | 'main';

export interface PhaseDecision {
  phase: Phase;
  /** Recovery words wait to be shown and no words dialog is open yet. */
  openWordsDialog: boolean;
}

function contentKeyOf(status: unknown): ContentKeyValue | null {
  const key = (status as { content_key?: unknown } | null)?.content_key;
  return key === 'ok' || key === 'missing' || key === 'unopenable' ? key : null;
}

/**
 * Asks the back end, in order, what still stands between the user and the main frame. A failure
 * of the agreement, consent, bootstrap or vault question rejects (the caller keeps its phase); a
 * failed encryption status counts as no answer.
 */
export async function decidePhase(recoveryDismissed: boolean, wordsDialogOpen: boolean): Promise<PhaseDecision> {
  const stay = (phase: Phase): PhaseDecision => ({ phase, openWordsDialog: false });
  if ((await BackendApi.eulaStatus()) !== true) return stay('eula');
  if ((await BackendApi.consentStatus()) !== true) return stay('consent');
  const bootstrap = await BackendApi.bootstrapStatus();
  if (bootstrap?.has_bootstrap !== true) return stay('welcome');
  const vault = await BackendApi.vaultStatus();
  if (vault?.vault_exists !== true) return stay('welcome');
  if (vault?.unlocked !== true) return stay('unlock');

  let status: { words_pending?: unknown } | null = null;
  try {
    status = await BackendApi.encryptionStatus();
  } catch {
    status = null;
  }
  const key = contentKeyOf(status);
  if (status && key) {
    setContentKeyState(key);
    if (key === 'unopenable' && !recoveryDismissed) return stay('recovery');
  }
  return { phase: 'main', openWordsDialog: !!status && status.words_pending === true && !wordsDialogOpen };
}

/** Whether the system's clock reads in 12-hour form (yes when the locale leaves it open). */
export function localeUsesHour12(): boolean {
  try {
    return new Intl.DateTimeFormat(undefined, { hour: 'numeric' }).resolvedOptions().hour12 !== false;
  } catch {
    return true;
  }
}
