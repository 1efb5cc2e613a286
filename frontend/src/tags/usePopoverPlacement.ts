import { useLayoutEffect, useState } from 'react';
import { popoverPlacement, type PopoverPosition } from './tagLogic';

/** The fixed position of a popup under (or over) its anchor; follows scrolling and resizing. */
export function usePopoverPlacement(open: boolean, anchor: HTMLElement | null, maxHeight: number): PopoverPosition | null {
  const [position, setPosition] = useState<PopoverPosition | null>(null);
  useLayoutEffect(() => {
    if (!open || !anchor) {
      setPosition(null);
      return;
    }
    const place = () => setPosition(popoverPlacement(anchor.getBoundingClientRect(), window.innerHeight, maxHeight));
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [open, anchor, maxHeight]);
  return position;
}
