import { useEffect, useRef, useState, type ReactNode } from 'react';

export interface ResizableSplitProps {
  storageKey: string;
  top: ReactNode;
  bottom: ReactNode;
  defaultFraction?: number;
  min?: number;
  max?: number;
  /** While set, the top pane takes at least this share until the user drags the divider. */
  boost?: number | null;
}

/** The stored share of the top pane, when it is a number strictly between 0 and 1. */
export function storedFraction(storageKey: string, fallback: number): number {
  let text: string | null = null;
  try {
    text = window.localStorage.getItem(storageKey);
  } catch {
    text = null;
  }
  const value = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(value) && value > 0 && value < 1 ? value : fallback;
}

/** Two panes above each other with a divider the user drags; the share survives restarts. */
export function ResizableSplit({ storageKey, top, bottom, defaultFraction = 0.5, min = 0.2, max = 0.8, boost = null }: ResizableSplitProps) {
  const [fraction, setFraction] = useState(() => storedFraction(storageKey, defaultFraction));
  const [dragging, setDragging] = useState(false);
  // Whether the user dragged since the current boost appeared; a boost that goes away forgets it.
  const [dragged, setDragged] = useState(false);
  const container = useRef<HTMLDivElement>(null);
  const latest = useRef(fraction);
  latest.current = fraction;

  useEffect(() => {
    if (boost === null || boost === undefined) setDragged(false);
  }, [boost]);

  useEffect(() => {
    if (!dragging) return;
    const onMove = (event: MouseEvent) => {
      const box = container.current?.getBoundingClientRect();
      if (!box || box.height <= 0) return;
      const next = Math.min(max, Math.max(min, (event.clientY - box.top) / box.height));
      setFraction(next);
      setDragged(true);
    };
    const onUp = () => {
      setDragging(false);
      try {
        window.localStorage.setItem(storageKey, String(latest.current));
      } catch {
        // The share still holds for this run.
      }
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, [dragging, min, max, storageKey]);

  const shown = boost !== null && boost !== undefined && !dragged ? Math.min(max, Math.max(fraction, boost)) : fraction;
  return (
    <div ref={container} className={`rsplit${dragging ? ' rsplit--dragging' : ''}`}>
      <div className="rsplit__pane" style={{ flex: `0 0 ${shown * 100}%` }}>
        {top}
      </div>
      <div
        className="rsplit__divider"
        role="separator"
        aria-orientation="horizontal"
        onMouseDown={(event) => {
          event.preventDefault();
          setDragging(true);
        }}
      />
      <div className="rsplit__pane" style={{ flex: '1 1 0%' }}>
        {bottom}
      </div>
    </div>
  );
}
