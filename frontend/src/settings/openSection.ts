import { useSyncExternalStore } from 'react';

// The Settings section on screen (null while Settings is closed), for what is shown around the
// page: a banner whose button leads to a section has nothing to offer on that section itself.
let open: string | null = null;
const listeners = new Set<() => void>();

export function setOpenSettingsSection(section: string | null): void {
  if (section === open) return;
  open = section;
  for (const listener of [...listeners]) listener();
}

export function useOpenSettingsSection(): string | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => open,
  );
}
