import { BackendApi } from '../bridge/backendApi';
import { onFocusChanged, onThemeChanged, setWindowTheme, windowTheme } from '../bridge/window';
import { machineSettingsStore } from '../state/stores';

export type Appearance = 'light' | 'dark' | 'system';

const DARK_QUERY = '(prefers-color-scheme: dark)';

let appliedChoice: Appearance = 'system';
let listenersInstalled = false;
let syncStarted = false;

function asAppearance(value: unknown): Appearance {
  return value === 'light' || value === 'dark' ? value : 'system';
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

function setThemeAttribute(dark: boolean): void {
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
}

// While the choice is "system", the system's own changes switch the page's theme; these two
// listeners are installed once for the page.
function installSystemListeners(): void {
  if (listenersInstalled) return;
  listenersInstalled = true;
  if (typeof window.matchMedia === 'function') {
    const query = window.matchMedia(DARK_QUERY);
    query.addEventListener?.('change', (event) => {
      if (appliedChoice === 'system') setThemeAttribute(event.matches);
    });
  }
  onThemeChanged((theme) => {
    if (appliedChoice === 'system') setThemeAttribute(theme === 'dark');
  }).catch(() => {});
}

/** Shows the page, and the window around it, in the chosen appearance. */
export async function applyAppearance(choice: Appearance): Promise<void> {
  appliedChoice = choice;
  installSystemListeners();
  let dark = choice === 'dark';
  if (choice === 'system') {
    let shellTheme: unknown = null;
    try {
      shellTheme = await windowTheme();
    } catch {
      shellTheme = null;
    }
    dark = shellTheme === 'dark' || shellTheme === 'light' ? shellTheme === 'dark' : systemPrefersDark();
  }
  // A later choice made while the shell was answering wins.
  if (appliedChoice !== choice) return;
  setThemeAttribute(dark);
  await setWindowTheme(choice === 'system' ? null : choice).catch(() => {});
}

async function checkReducedTransparency(): Promise<void> {
  try {
    const reduce = await BackendApi.reduceTransparency();
    if (reduce === true) document.documentElement.setAttribute('data-reduce-transparency', '1');
    else document.documentElement.removeAttribute('data-reduce-transparency');
  } catch {
    // The attribute stays as it was.
  }
}

/**
 * Follows the stored appearance in this window (every window runs it once), and keeps the
 * reduced-transparency flag current each time the window gains focus.
 */
export function startAppearanceSync(): void {
  if (syncStarted) return;
  syncStarted = true;
  let lastStored: Appearance | null = null;
  const follow = () => {
    const value = machineSettingsStore.get();
    if (!value) return;
    const choice = asAppearance(value.settings?.appearance);
    if (choice === lastStored) return;
    lastStored = choice;
    void applyAppearance(choice);
  };
  machineSettingsStore.subscribe(follow);
  machineSettingsStore.refresh().then(follow, () => {});
  void checkReducedTransparency();
  onFocusChanged((focused) => {
    if (focused) void checkReducedTransparency();
  }).catch(() => {});
}
