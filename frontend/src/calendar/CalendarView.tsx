import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { EmptyState } from '../controls/EmptyState';
import { Select } from '../controls/Select';
import { useVisibleInterval } from '../layout/timing';
import { PageHeader } from '../layout/PageHeader';
import type { EventSeed } from '../root/routes';
import {
  CALENDAR_WINDOWS,
  eventFromLine,
  eventSeedFromEvent,
  isLive,
  relativeStart,
  syncNote,
  visibleEvents,
  type SyncResult,
  type UpcomingEvent,
} from './calendarEvents';

const nowSeconds = () => Math.floor(Date.now() / 1000);

// A long list paints its first screen at once and the rest in slices after it, so that the
// view answers quickly even with thousands of events.
export const FIRST_PAINT = 120;
const SLICE = 600;

function useProgressiveCount(total: number, resetKey: unknown): number {
  const [count, setCount] = useState(FIRST_PAINT);
  useEffect(() => setCount(FIRST_PAINT), [resetKey]);
  useEffect(() => {
    if (count >= total) return;
    // One slice a frame: the page stays responsive while the list fills in.
    const timer = setTimeout(() => setCount((current) => current + SLICE), 16);
    return () => clearTimeout(timer);
  }, [count, total]);
  return Math.min(count, total);
}

function EventCard({
  event,
  now,
  onStart,
  onDismiss,
}: {
  event: UpcomingEvent;
  now: number;
  onStart: () => void;
  onDismiss: () => void;
}) {
  const live = isLive(event, now);
  // The dismiss mark is a button of its own beside the card's, so Tab reaches it and its click
  // never starts a recording.
  return (
    <div className="event-row">
      <button
        type="button"
        className={live ? 'event-card event-card--live' : 'event-card'}
        title="Click to start a recording pre-filled with this event's title, attendees, and auto-tag."
        onClick={onStart}
      >
        <span className="event-card__stripe" aria-hidden="true" />
        <code className="event-card__when">{relativeStart(event.start_unix_seconds, now)}</code>
        <span className="event-card__main">
          <span className="event-card__title">
            {live ? <span className="event-card__now">● Now</span> : null}
            <span className="event-card__name">{event.title}</span>
          </span>
          <span className="event-card__from">{eventFromLine(event)}</span>
        </span>
      </button>
      <button
        type="button"
        className="event-card__dismiss"
        aria-label="Dismiss event"
        title="Dismiss — hide from this list (persists across syncs)"
        onClick={onDismiss}
      >
        ×
      </button>
    </div>
  );
}

/** The upcoming events of the subscribed calendars; a click starts a prefilled recording. */
export function CalendarView({ onStartRecording }: { onStartRecording: (seed: EventSeed) => void }) {
  const [events, setEvents] = useState<UpcomingEvent[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [days, setDays] = useState(7);
  const [now, setNow] = useState(nowSeconds);
  const generation = useRef(0);

  useVisibleInterval(() => setNow(nowSeconds()), 60_000);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    setError(null);
    try {
      const answer: unknown = await BackendApi.listUpcomingEvents(days);
      if (mine === generation.current) setEvents(Array.isArray(answer) ? (answer as UpcomingEvent[]) : []);
    } catch (failure) {
      if (mine !== generation.current) return;
      setError(errorText(failure));
      setEvents([]);
    }
  }, [days]);

  useEffect(() => {
    void load();
  }, [load]);

  const sync = async () => {
    setSyncing(true);
    setError(null);
    setNote(null);
    try {
      const result = (await BackendApi.refreshCalendars()) as SyncResult;
      setNote(syncNote(result));
      const errors = Array.isArray(result?.errors) ? result.errors : [];
      await load();
      if (errors.length > 0) setError(errors.join('\n'));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSyncing(false);
    }
  };

  const dismiss = async (event: UpcomingEvent) => {
    try {
      await BackendApi.dismissCalendarEvent(event.subscription_id, event.uid);
      await load();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const shown = useMemo(() => (events === null ? [] : visibleEvents(events, now)), [events, now]);
  const painted = useProgressiveCount(shown.length, events);
  const syncLabel = syncing ? 'Syncing…' : '↻ Sync';

  let body;
  if (events === null) body = <p className="meta">Loading…</p>;
  else if (shown.length === 0) {
    body = (
      <EmptyState
        title={`No events in the next ${days} ${days === 1 ? 'day' : 'days'}`}
        action={
          <button type="button" className="btn" disabled={syncing} onClick={() => void sync()}>
            {syncing ? 'Syncing…' : '↻ Sync calendars'}
          </button>
        }
        body="Click a meeting here to start a recording already filled in with its title, attendees and tag. Widen the window above to look further ahead."
      />
    );
  } else {
    body = (
      <div className="event-list">
        {shown.slice(0, painted).map((event) => (
          <EventCard
            key={event.id}
            event={event}
            now={now}
            onStart={() => onStartRecording(eventSeedFromEvent(event))}
            onDismiss={() => void dismiss(event)}
          />
        ))}
      </div>
    );
  }

  return (
    <div className="page">
      <PageHeader
        title="Calendar"
        actions={
          <>
            <span className="field field--inline" title="How far ahead to list events">
              <span className="field-label field-label--small">Window</span>
              <Select
                ariaLabel="Window"
                value={String(days)}
                options={CALENDAR_WINDOWS.map((w) => ({ value: String(w.days), label: w.label }))}
                onChange={(value) => setDays(Number(value))}
              />
            </span>
            <button type="button" className="btn" disabled={syncing} onClick={() => void sync()}>
              {syncLabel}
            </button>
          </>
        }
      />
      <div className="page-notices">
        {note ? <p className="meta meta--success page-notice">{note}</p> : null}
        {error ? <p className="meta--danger page-notice page-notice--pre">{error}</p> : null}
      </div>
      <div className="page__body">{body}</div>
    </div>
  );
}
