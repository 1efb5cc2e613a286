import type { ComponentType } from 'react';
import { MiniWindow } from '../mini/MiniWindow';
import { ReminderWindow } from '../reminder/ReminderWindow';

// The views of the small windows the back end opens beside the main one.

export type SmallWindow = 'mini' | 'reminder';

const VIEWS: Record<SmallWindow, ComponentType> = { mini: MiniWindow, reminder: ReminderWindow };

/** The window's own view. */
export function windowView(label: SmallWindow): ComponentType {
  return VIEWS[label];
}
