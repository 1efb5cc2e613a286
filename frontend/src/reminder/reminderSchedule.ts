import type { UpcomingEvent } from '../calendar/calendarEvents';

export const REMINDER_POLL_MS = 30_000;
export const DEFAULT_REMINDER_LEAD_SECONDS = 60;
/** How late a reminder may still come for a meeting that has begun. */
const LATE_SECONDS = 30;

/** The reminder lead from the profile settings: 60 s when unset; 0 or less turns reminders off. */
export function reminderLead(settings: Record<string, unknown> | null): number {
  const lead = settings?.reminder_lead_seconds;
  return typeof lead === 'number' && Number.isFinite(lead) ? lead : DEFAULT_REMINDER_LEAD_SECONDS;
}

/**
 * One occurrence of an event: a recurring series shares its uid across days, so each day's
 * meeting is told apart by its start.
 */
export function occurrenceKey(event: Pick<UpcomingEvent, 'uid' | 'start_unix_seconds'>): string {
  return `${event.uid}\u0000${event.start_unix_seconds}`;
}

/** The event to remind now: not reminded yet, starting within the lead, earliest first. */
export function nextReminder(
  events: UpcomingEvent[],
  reminded: ReadonlySet<string>,
  lead: number,
  now: number,
): UpcomingEvent | null {
  if (lead <= 0) return null;
  let best: UpcomingEvent | null = null;
  for (const event of events) {
    if (reminded.has(occurrenceKey(event))) continue;
    const until = event.start_unix_seconds - now;
    if (until > lead || until <= -LATE_SECONDS) continue;
    if (best === null || event.start_unix_seconds < best.start_unix_seconds) best = event;
  }
  return best;
}
