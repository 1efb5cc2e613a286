import type { EventSeed } from '../root/routes';
import { formatTime, formatWeekday } from '../state/format';

/** One upcoming event as `list_upcoming_events` lists it. */
export interface UpcomingEvent {
  id: string;
  uid: string;
  subscription_id: string;
  subscription_name: string;
  subscription_tag_id: string | null;
  title: string;
  start_unix_seconds: number;
  end_unix_seconds: number;
  attendees: { display_name: string }[];
  location?: string | null;
}

/** What `refresh_calendars` reports. */
export interface SyncResult {
  subscriptions_scanned: number;
  events_loaded: number;
  errors: string[];
}

export const CALENDAR_WINDOWS: { label: string; days: number }[] = [
  { label: 'Today', days: 1 },
  { label: '3 days', days: 3 },
  { label: '7 days', days: 7 },
  { label: '14 days', days: 14 },
  { label: '30 days', days: 30 },
];

/** The recording seed an event gives the record view. */
export function eventSeedFromEvent(event: UpcomingEvent): EventSeed {
  return {
    title: event.title,
    tag_id: event.subscription_tag_id ?? null,
    calendar_link: {
      provider: event.subscription_id,
      event_id: event.uid,
      recurrence_id: null,
      planned_start_unix_seconds: event.start_unix_seconds,
      planned_end_unix_seconds: event.end_unix_seconds,
    },
    attendees: Array.isArray(event.attendees) ? event.attendees : [],
  };
}

function localMidnight(nowSeconds: number): number {
  const day = new Date(nowSeconds * 1000);
  day.setHours(0, 0, 0, 0);
  return Math.floor(day.getTime() / 1000);
}

/** The events from today's local midnight on, in the order received. */
export function visibleEvents(events: UpcomingEvent[], nowSeconds: number): UpcomingEvent[] {
  const midnight = localMidnight(nowSeconds);
  return events.filter((event) => event.start_unix_seconds >= midnight);
}

function sameLocalDay(a: number, b: number): boolean {
  return localMidnight(a) === localMidnight(b);
}

/** "now", "in 5m", a clock time today, or weekday and date further out. */
export function relativeStart(start: number, now: number): string {
  const delta = start - now;
  if (delta > -3600 && delta < 0) return 'now';
  if (delta >= 0 && delta < 3600) return `in ${Math.max(1, Math.round(delta / 60))}m`;
  if (sameLocalDay(start, now)) return formatTime(start);
  return formatWeekday(start);
}

export function isLive(event: UpcomingEvent, now: number): boolean {
  return now >= event.start_unix_seconds && now < event.end_unix_seconds;
}

function count(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** "Synced 2 calendars · 14 events · 1 issue." */
export function syncNote(result: SyncResult): string {
  const errors = Array.isArray(result.errors) ? result.errors.length : 0;
  const issues = errors > 0 ? ` · ${count(errors, 'issue', 'issues')}` : '';
  return `Synced ${count(result.subscriptions_scanned, 'calendar', 'calendars')} · ${count(result.events_loaded, 'event', 'events')}${issues}.`;
}

/** The secondary line of an event card: calendar, attendees, place. */
export function eventFromLine(event: UpcomingEvent): string {
  let line = event.subscription_name ?? '';
  const attendees = Array.isArray(event.attendees) ? event.attendees.length : 0;
  if (attendees > 0) line += ` · ${count(attendees, 'attendee', 'attendees')}`;
  if (event.location) line += ` · ${event.location}`;
  return line;
}
