import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

// Noon local time, so that "earlier today" and "yesterday" are well apart.
const NOON = Math.floor(new Date(2027, 2, 10, 12, 0, 0).getTime() / 1000);

function event(id: string, start: number, end = start + 1800, extra: Record<string, unknown> = {}) {
  return {
    id,
    uid: `uid-${id}`,
    subscription_id: 'cal-1',
    subscription_name: 'Work',
    subscription_tag_id: null,
    title: `Meeting ${id}`,
    start_unix_seconds: start,
    end_unix_seconds: end,
    attendees: [],
    ...extra,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('calendar view: start labels', () => {
  it.each([
    { delta: 30, label: 'in 1m' },
    { delta: 5 * 60 + 20, label: 'in 5m' },
    { delta: 0, label: 'in 1m' },
    { delta: -600, label: 'now' },
    { delta: -3600, label: 'time' },
    { delta: 2 * 3600, label: 'time' },
    { delta: 3 * 86_400, label: 'weekday' },
  ])('an event $delta s from now reads "$label"', async ({ delta, label }) => {
    const { relativeStart } = await import('../src/calendar/calendarEvents');
    const { formatTime, formatWeekday } = await import('../src/state/format');
    const start = NOON + delta;
    const expected = label === 'time' ? formatTime(start) : label === 'weekday' ? formatWeekday(start) : label;
    expect(relativeStart(start, NOON)).toBe(expected);
  });

  it.each([
    { result: { subscriptions_scanned: 1, events_loaded: 1, errors: [] }, note: 'Synced 1 calendar · 1 event.' },
    { result: { subscriptions_scanned: 2, events_loaded: 14, errors: ['bad feed'] }, note: 'Synced 2 calendars · 14 events · 1 issue.' },
    { result: { subscriptions_scanned: 3, events_loaded: 0, errors: ['a', 'b'] }, note: 'Synced 3 calendars · 0 events · 2 issues.' },
  ])('sync note "$note"', async ({ result, note }) => {
    const { syncNote } = await import('../src/calendar/calendarEvents');
    expect(syncNote(result)).toBe(note);
  });
});

describe('calendar view', () => {
  async function mount(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOON * 1000);
    const { fake } = await freshPage();
    fake.autoAnswer = answer;
    const { CalendarView } = await import('../src/calendar/CalendarView');
    const seeds: unknown[] = [];
    render(<CalendarView onStartRecording={(seed) => seeds.push(seed)} />);
    await act(flush);
    return { fake, seeds };
  }

  it('lists today and later, marks the live meeting, and leaves out one that began yesterday', async () => {
    await mount((cmd) =>
      cmd === 'list_upcoming_events'
        ? [
            event('y', NOON - 86_400, NOON + 600),
            event('live', NOON - 600, NOON + 600, { attendees: [{ display_name: 'A' }, { display_name: 'B' }], location: 'Room 4' }),
            event('soon', NOON + 30),
          ]
        : null,
    );
    await screen.findByText('Meeting live');
    expect(screen.queryByText('Meeting y')).toBeNull();
    const cards = [...document.querySelectorAll('.event-card')];
    expect(cards).toHaveLength(2);
    expect(cards[0].className).toContain('event-card--live');
    expect(cards[0].querySelector('.event-card__now')?.textContent).toBe('● Now');
    expect(cards[0].querySelector('.event-card__when')?.textContent).toBe('now');
    expect(cards[0].querySelector('.event-card__from')?.textContent).toBe('Work · 2 attendees · Room 4');
    expect(cards[1].querySelector('.event-card__when')?.textContent).toBe('in 1m');
    expect(cards[1].className).not.toContain('event-card--live');
  });

  it('changing the window to Today reloads with days 1 and says so when empty', async () => {
    const { fake } = await mount((cmd, args) => (cmd === 'list_upcoming_events' ? ((args.req as { days: number }).days === 7 ? [event('a', NOON + 3600)] : []) : null));
    await screen.findByText('Meeting a');
    expect(fake.callsOf('list_upcoming_events')[0].args).toEqual({ req: { days: 7 } });
    fireEvent.click(screen.getByRole('combobox', { name: 'Window' }));
    fireEvent.click(await screen.findByRole('option', { name: 'Today' }));
    await screen.findByText('No events in the next 1 day');
    expect(fake.callsOf('list_upcoming_events').at(-1)?.args).toEqual({ req: { days: 1 } });
  });

  it('a sync with one failing feed shows the note with its issue and the feed error below it', async () => {
    const { fake } = await mount((cmd) => {
      if (cmd === 'refresh_calendars') return { subscriptions_scanned: 2, events_loaded: 3, errors: ['Team: HTTP 404'] };
      if (cmd === 'list_upcoming_events') return [];
      return null;
    });
    fireEvent.click(await screen.findByText('↻ Sync'));
    expect(await screen.findByText('Synced 2 calendars · 3 events · 1 issue.')).toBeTruthy();
    expect(await screen.findByText('Team: HTTP 404')).toBeTruthy();
    expect(document.querySelector('.page-notice--pre')?.textContent).toBe('Team: HTTP 404');
    expect(fake.callsOf('list_upcoming_events')).toHaveLength(2);
  });

  it('dismissing an event removes it after the reload and does not start a recording; its × is a button of its own', async () => {
    let dismissed = false;
    const { fake, seeds } = await mount((cmd) => {
      if (cmd === 'dismiss_calendar_event') {
        dismissed = true;
        return null;
      }
      if (cmd === 'list_upcoming_events') return dismissed ? [] : [event('a', NOON + 3600, NOON + 5400, { subscription_tag_id: 't1', attendees: [{ display_name: 'Ada' }] })];
      return null;
    });
    const dismiss = await screen.findByRole('button', { name: 'Dismiss event' });
    expect(dismiss.closest('.event-card')).toBeNull();
    expect(dismiss.tagName).toBe('BUTTON');
    fireEvent.click(dismiss);
    await screen.findByText('No events in the next 7 days');
    expect(fake.callsOf('dismiss_calendar_event')[0].args).toEqual({ subscriptionId: 'cal-1', uid: 'uid-a' });
    expect(seeds).toEqual([]);
  });

  it('a click on a card starts a recording seeded with the event', async () => {
    const { seeds } = await mount((cmd) =>
      cmd === 'list_upcoming_events' ? [event('a', NOON + 3600, NOON + 5400, { subscription_tag_id: 't1', attendees: [{ display_name: 'Ada' }] })] : null,
    );
    fireEvent.click(await screen.findByText('Meeting a'));
    expect(seeds).toEqual([
      {
        title: 'Meeting a',
        tag_id: 't1',
        calendar_link: { provider: 'cal-1', event_id: 'uid-a', recurrence_id: null, planned_start_unix_seconds: NOON + 3600, planned_end_unix_seconds: NOON + 5400 },
        attendees: [{ display_name: 'Ada' }],
      },
    ]);
  });

  it('a failed load shows the error and the empty state under it', async () => {
    await mount((cmd) => {
      if (cmd === 'list_upcoming_events') throw { kind: 'Io', code: 'E_CAL', message: 'x', friendly: 'Calendars could not be read' };
      return null;
    });
    expect(await screen.findByText('Calendars could not be read (E_CAL)')).toBeTruthy();
    await waitFor(() => expect(screen.getByText('No events in the next 7 days')).toBeTruthy());
  });
});
