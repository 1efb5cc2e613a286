import { useEffect, useRef, type RefObject } from 'react';

type Target = RefObject<HTMLElement | null> | HTMLElement | null;

function elementOf(target: Target): HTMLElement | null {
  if (!target) return null;
  return target instanceof HTMLElement ? target : target.current;
}

/** While open, a press outside every given element (and Escape, when it counts) closes. */
export function useDismissOnOutside(
  open: boolean,
  targets: Target | Target[],
  close: () => void,
  escape = true,
): void {
  const latest = useRef({ targets, close });
  latest.current = { targets, close };
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const list = Array.isArray(latest.current.targets) ? latest.current.targets : [latest.current.targets];
      const node = event.target as Node | null;
      const inside = list.some((target) => {
        const element = elementOf(target);
        return element !== null && node !== null && element.contains(node);
      });
      if (!inside) latest.current.close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (escape && event.key === 'Escape') latest.current.close();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, escape]);
}
