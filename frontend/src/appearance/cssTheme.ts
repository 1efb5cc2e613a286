import { BackendApi } from '../bridge/backendApi';
import { errorMessage } from '../bridge/errorText';
import { machineSettingsStore } from '../state/stores';

const STYLE_ID = 'profile-theme';

let appliedName: string | null | undefined;
let syncStarted = false;

function themeElement(): HTMLStyleElement {
  let element = document.getElementById(STYLE_ID) as HTMLStyleElement | null;
  if (!element) {
    element = document.createElement('style');
    element.id = STYLE_ID;
    document.head.appendChild(element);
  }
  return element;
}

/**
 * Loads a theme file of the profile's css/ folder on top of the built-in look (none empties
 * it). Resolves with nothing on success, or with the error text; the built-in look then stays.
 */
export async function applyCssTheme(name: string | null): Promise<string | undefined> {
  appliedName = name;
  const element = themeElement();
  if (name === null || name === '') {
    element.textContent = '';
    return undefined;
  }
  try {
    const css = await BackendApi.readCssTheme(name);
    if (appliedName === name) element.textContent = typeof css === 'string' ? css : '';
    return undefined;
  } catch (error) {
    if (appliedName === name) element.textContent = '';
    return errorMessage(error);
  }
}

/** Applies the stored theme file whenever the machine settings name another one. */
export function startCssThemeSync(): void {
  if (syncStarted) return;
  syncStarted = true;
  const follow = () => {
    const value = machineSettingsStore.get();
    if (!value) return;
    const raw = value.settings?.css_theme;
    const name = typeof raw === 'string' ? raw : null;
    if (name === appliedName) return;
    void applyCssTheme(name);
  };
  machineSettingsStore.subscribe(follow);
  follow();
}
