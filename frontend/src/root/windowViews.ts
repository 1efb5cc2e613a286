import type { ComponentType } from 'react';

// The views of the small windows the back end opens beside the main one. A window whose view
// has not been built yet gets a stand-in that leads back to the main window, and the page
// offers no way to switch into it: a blank window must never take the main window's place.

export type SmallWindow = 'mini' | 'reminder';

const VIEWS: Partial<Record<SmallWindow, ComponentType>> = {};

/** The window's own view, when this build has one. */
export function windowView(label: SmallWindow): ComponentType | null {
  return VIEWS[label] ?? null;
}

/** Whether this build has the window's own view. */
export function hasWindowView(label: SmallWindow): boolean {
  return windowView(label) !== null;
}
