import { useEffect, useRef } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { useBackendEvent } from '../bridge/events';
import { eventSeedFromEvent, type UpcomingEvent } from '../calendar/calendarEvents';
import type { EventSeed } from '../root/routes';
import { filteredSnapshot, settingsStore } from '../state/stores';
import { nextReminder, occurrenceKey, reminderLead, REMINDER_POLL_MS } from './reminderSchedule';

export interface ReminderSchedulerProps {
  hasCalendar: boolean;
  onStartRecording: (seed: EventSeed) => void;
}

/**
 * Raises the reminder window for a calendar meeting about to start (each occurrence once per
 * page lifetime) and, when the user answers "Open", starts the record view prefilled with it.
 */
export function ReminderScheduler({ hasCalendar, onStartRecording }: ReminderSchedulerProps) {
  const reminded = useRef(new Set<string>());
  const last = useRef<UpcomingEvent | null>(null);
  const start = useRef(onStartRecording);
  start.current = onStartRecording;

  useBackendEvent('tavik://reminder/open', () => {
    const event = last.current;
    if (!event) return;
    BackendApi.showMainWindow().catch(() => {});
    start.current(eventSeedFromEvent(event));
  });

  useEffect(() => {
    if (!hasCalendar) return;
    let stopped = false;
    const check = async () => {
      try {
        const events = ((await BackendApi.listUpcomingEvents(1)) ?? []) as UpcomingEvent[];
        if (stopped) return;
        const lead = reminderLead(settingsStore.get());
        if (lead <= 0) return;
        const state = filteredSnapshot()?.state;
        if (state === 'recording' || state === 'paused') return;
        const event = nextReminder(events, reminded.current, lead, Math.floor(Date.now() / 1000));
        if (!event) return;
        reminded.current.add(occurrenceKey(event));
        last.current = event;
        await BackendApi.showReminderWindow(event.title);
      } catch {
        // The next check tries again.
      }
    };
    void check();
    const timer = setInterval(() => void check(), REMINDER_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [hasCalendar]);

  return null;
}
