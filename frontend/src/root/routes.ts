import { isViewVisible } from '../gates/featureGates';

export type RouteName =
  | 'library'
  | 'recording'
  | 'calendar'
  | 'search'
  | 'history'
  | 'workflows'
  | 'analyzer'
  | 'settings'
  | 'wizard';

/** Where the session page opens: a tab, words to highlight, a playback position. */
export interface SessionFocus {
  tab: 'transcript' | 'notes' | 'summary' | 'participants';
  query?: string;
  seekMs?: number;
}

/** A recording seed built from a calendar event. */
export interface EventSeed {
  title: string;
  tag_id: string | null;
  calendar_link: unknown;
  attendees: { display_name: string }[];
}

/** The view shown in the main frame. Every navigation sets a whole new record. */
export interface Route {
  name: RouteName;
  sessionId?: string;
  focus?: SessionFocus;
  eventSeed?: EventSeed;
  section?: string;
}

export const INITIAL_ROUTE: Route = { name: 'library' };

export type NavKey = 'record' | 'library' | 'calendar' | 'search' | 'tasks' | 'analyzer' | 'history' | 'help';

export interface NavItem {
  key: NavKey;
  label: string;
  icon: string | null;
  /** The route the item opens; none for the Help item, which opens the website. */
  route: RouteName | null;
}

export const NAV_ITEMS: NavItem[] = [
  { key: 'record', label: 'Record', icon: null, route: 'recording' },
  { key: 'library', label: 'Library', icon: 'library', route: 'library' },
  { key: 'calendar', label: 'Calendar', icon: 'calendar', route: 'calendar' },
  { key: 'search', label: 'Search', icon: 'search', route: 'search' },
  { key: 'tasks', label: 'Workflows', icon: 'tasks', route: 'workflows' },
  { key: 'analyzer', label: 'Analyzer', icon: 'analyzer', route: 'analyzer' },
  { key: 'history', label: 'History', icon: 'history', route: 'history' },
  { key: 'help', label: 'Help ↗', icon: 'help', route: null },
];

const KEYS = NAV_ITEMS.map((item) => item.key);

/**
 * The rail's full order (hidden items included): the stored keys that name an item, in their
 * stored order ("coaching" reads as "analyzer"), then the rest in default order.
 */
export function railOrder(stored: unknown): NavKey[] {
  const list = Array.isArray(stored) ? stored : [];
  const order: NavKey[] = [];
  for (const raw of list) {
    const key = raw === 'coaching' ? 'analyzer' : raw;
    if (KEYS.includes(key as NavKey) && !order.includes(key as NavKey)) order.push(key as NavKey);
  }
  for (const key of KEYS) if (!order.includes(key)) order.push(key);
  return order;
}

/**
 * Moves `dragged` to the index `target` held (so moving down lands after it, up before it);
 * a null target moves it to the end. Dropping an item on itself changes nothing.
 */
export function moveNavKey(order: NavKey[], dragged: NavKey, target: NavKey | null): NavKey[] {
  if (dragged === target || !order.includes(dragged)) return order;
  const without = order.filter((key) => key !== dragged);
  if (target === null) return [...without, dragged];
  const index = order.indexOf(target);
  if (index < 0) return order;
  return [...without.slice(0, index), dragged, ...without.slice(index)];
}

/** The items the rail draws, in the full order, left out when the current mode hides them. */
export function visibleNavItems(order: NavKey[], nerd: boolean, hasCalendar: boolean): NavItem[] {
  return order
    .map((key) => NAV_ITEMS.find((item) => item.key === key) as NavItem)
    .filter((item) => isViewVisible(item.key, nerd, hasCalendar));
}
