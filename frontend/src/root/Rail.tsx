import { useState, type DragEvent } from 'react';
import { NavIcon } from '../furniture/NavIcon';
import { moveNavKey, visibleNavItems, type NavItem, type NavKey, type RouteName } from './routes';

export interface RailProps {
  order: NavKey[];
  routeName: RouteName;
  /** "recording", "paused" or null. */
  recordingState: string | null;
  nerd: boolean;
  hasCalendar: boolean;
  onItem: (item: NavItem) => void;
  onSettings: () => void;
  onMini: () => void;
  onReorder: (order: NavKey[]) => void;
}

function recordLabel(state: string | null): string {
  if (state === 'recording') return 'IN PROGRESS';
  if (state === 'paused') return 'PAUSED';
  return 'Record';
}

/** The navigation rail: brand, the items (reorderable by drag and drop), Mini and Settings. */
export function Rail({
  order,
  routeName,
  recordingState,
  nerd,
  hasCalendar,
  onItem,
  onSettings,
  onMini,
  onReorder,
}: RailProps) {
  const [dragging, setDragging] = useState<NavKey | null>(null);
  const [over, setOver] = useState<NavKey | null>(null);
  const items = visibleNavItems(order, nerd, hasCalendar);

  const clearDrag = () => {
    setDragging(null);
    setOver(null);
  };
  const drop = (target: NavKey | null) => {
    if (dragging !== null && dragging !== target) {
      const next = moveNavKey(order, dragging, target);
      if (next !== order) onReorder(next);
    }
    clearDrag();
  };
  const allowDrop = (event: DragEvent) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
  };

  return (
    <aside className="rail" aria-label="Main">
      <div className="brand-bar">
        <span className="brand-mark" aria-hidden="true" />
        <span className="brand-wordmark">
          <span className="wm-name">Tavik</span>
        </span>
      </div>
      <nav style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        {items.map((item) => {
          const record = item.key === 'record';
          const active = item.route !== null && item.route === routeName;
          const classes = [
            'nav-item',
            record ? 'nav-item--record' : '',
            active ? 'active' : '',
            dragging === item.key ? 'nav-item--dragging' : '',
            over === item.key && dragging !== item.key ? 'nav-item--drop-before' : '',
          ]
            .filter(Boolean)
            .join(' ');
          return (
            <button
              key={item.key}
              type="button"
              className={classes}
              data-nav={item.key}
              aria-current={active ? 'page' : undefined}
              draggable
              title="Drag to reorder"
              onClick={() => onItem(item)}
              onDragStart={(event) => {
                setDragging(item.key);
                event.dataTransfer.effectAllowed = 'move';
                event.dataTransfer.setData('text/plain', item.key);
              }}
              onDragOver={(event) => {
                allowDrop(event);
                if (over !== item.key) setOver(item.key);
              }}
              onDragLeave={() => setOver((current) => (current === item.key ? null : current))}
              onDrop={(event) => {
                event.preventDefault();
                drop(item.key);
              }}
              onDragEnd={clearDrag}
            >
              {record ? (
                <span
                  className={
                    recordingState === 'recording'
                      ? 'nav-item--record__dot nav-item--record__dot--live'
                      : 'nav-item--record__dot'
                  }
                  aria-hidden="true"
                />
              ) : (
                <NavIcon name={item.icon ?? ''} />
              )}
              {record ? recordLabel(recordingState) : item.label}
            </button>
          );
        })}
      </nav>
      <div
        style={{ flex: '1 1 auto', minHeight: 24 }}
        onDragOver={allowDrop}
        onDrop={(event) => {
          event.preventDefault();
          drop(null);
        }}
      />
      <button
        type="button"
        className="nav-item"
        title="Minimize to floating mini-window"
        onClick={onMini}
      >
        <NavIcon name="mini" />
        Mini
      </button>
      <button
        type="button"
        className={routeName === 'settings' ? 'nav-item active' : 'nav-item'}
        aria-current={routeName === 'settings' ? 'page' : undefined}
        onClick={onSettings}
      >
        <NavIcon name="settings" />
        Settings
      </button>
    </aside>
  );
}
