import { setZoomFactor } from '../bridge/window';
import { machineSettingsStore, patchMachineSettings } from '../state/stores';
import { isMacPlatform } from './platform';

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2.0;
export const ZOOM_STEP = 0.1;
export const ZOOM_DEFAULT = 1.0;

export type ZoomDirection = 'in' | 'out' | 'reset';

function roundTenth(value: number): number {
  return Math.round(value * 10) / 10;
}

/** A finite value rounded to one decimal and kept inside 0.5..2.0; anything else is 1.0. */
export function clampZoom(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return ZOOM_DEFAULT;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, roundTenth(value)));
}

/** The factor one step away from `current`; every result is rounded, so steps never drift. */
export function stepZoom(current: number, direction: ZoomDirection): number {
  if (direction === 'reset') return ZOOM_DEFAULT;
  const delta = direction === 'in' ? ZOOM_STEP : -ZOOM_STEP;
  return clampZoom(clampZoom(current) + delta);
}

/** Asks this window's web view to use the factor. */
export function applyZoom(factor: number): Promise<void> {
  return setZoomFactor(clampZoom(factor)).catch((error) => {
    console.error('applyZoom: setZoom failed (check webview zoom capability):', error);
  });
}

/** The zoom the machine settings ask for (1.0 when they name none). */
export function currentZoom(): number {
  return clampZoom(machineSettingsStore.get()?.settings?.ui_zoom ?? ZOOM_DEFAULT);
}

/** Saves a zoom step taken from the stored factor; failures refetch the store and say nothing. */
export function saveZoomStep(direction: ZoomDirection): void {
  patchMachineSettings({ ui_zoom: stepZoom(currentZoom(), direction) }).catch(() => {});
}

const ZOOM_KEYS: Record<string, ZoomDirection> = { '=': 'in', '+': 'in', '-': 'out', _: 'out', '0': 'reset' };

let zoomSyncStarted = false;
let appliedZoom: number | null = null;

/**
 * Keeps the web view's zoom on the stored `ui_zoom` and installs the zoom shortcuts (Ctrl, or
 * Command on a Mac, with "=", "+", "-", "_" or "0"). Runs once per page; later calls do nothing.
 */
export function startZoomSync(): void {
  if (zoomSyncStarted) return;
  zoomSyncStarted = true;
  const follow = () => {
    const value = machineSettingsStore.get();
    if (!value) return;
    const factor = clampZoom(value.settings?.ui_zoom ?? ZOOM_DEFAULT);
    if (factor === appliedZoom) return;
    appliedZoom = factor;
    void applyZoom(factor);
  };
  machineSettingsStore.subscribe(follow);
  follow();
  const mac = isMacPlatform();
  window.addEventListener('keydown', (event) => {
    const modifier = mac ? event.metaKey : event.ctrlKey;
    if (!modifier) return;
    const direction = ZOOM_KEYS[event.key];
    if (!direction) return;
    event.preventDefault();
    saveZoomStep(direction);
  });
}
