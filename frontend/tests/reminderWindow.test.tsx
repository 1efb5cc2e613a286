import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const NOW = 1_800_000_000;

function event(uid: string, start: number, title = uid) {
  return {
    id: `${uid}-${start}`,
    uid,
    subscription_id: 'cal-1',
    subscription_name: 'Work',
    subscription_tag_id: 'tag-1',
    title,
    start_unix_seconds: start,
    end_unix_seconds: start + 1800,
    attendees: [{ display_name: 'Ada' }],
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('reminder window', () => {
  async function mountWindow(payload: unknown) {
    const { fake } = await freshPage();
    let current = payload;
    fake.autoAnswer = (cmd) => (cmd === 'reminder_payload' ? current : null);
    const { PageRoot } = await import('../src/root/PageRoot');
    render(<PageRoot label="reminder" />);
    await act(flush);
    return { fake, setPayload: (next: unknown) => (current = next) };
  }

  it.each([
    { payload: { kind: 'calendar', title: 'Design review' }, eyebrow: 'Meeting starting', line: 'Design review', buttons: ['Open', 'Dismiss'] },
    { payload: { kind: 'calendar', title: '' }, eyebrow: 'Meeting starting', line: 'A meeting', buttons: ['Open', 'Dismiss'] },
    { payload: { kind: 'meeting_ended', app: 'Zoom' }, eyebrow: 'Zoom left the call', line: 'Stop recording?', buttons: ['Stop', 'Keep recording'] },
    {
      payload: { kind: 'meeting' },
      eyebrow: 'It seems a meeting has started.',
      line: 'Start recording?',
      buttons: ['Start recording', 'Not now', 'Never ask', '30 min', '1 hour', 'Today'],
    },
    { payload: { kind: 'something-new', title: 'ignored' }, eyebrow: 'Meeting starting', line: 'A meeting', buttons: ['Open', 'Dismiss'] },
    { payload: { kind: 'calendar', title: '<b>x</b>' }, eyebrow: 'Meeting starting', line: '<b>x</b>', buttons: ['Open', 'Dismiss'] },
  ])('shows $payload.kind prompts: "$eyebrow"', async ({ payload, eyebrow, line, buttons }) => {
    await mountWindow(payload);
    expect(document.querySelector('.reminder__eyebrow')?.textContent).toBe(eyebrow);
    expect(screen.getByText(line)).toBeTruthy();
    expect([...document.querySelectorAll('.reminder__btn')].map((b) => b.textContent)).toEqual(buttons);
    expect(document.querySelector('.reminder__btn')?.className).toContain('reminder__btn--primary');
    expect(document.querySelector('.reminder__dot')?.getAttribute('aria-hidden')).toBe('true');
  });

  it('renders nothing for no payload and answers each button with its choice word', async () => {
    const { fake, setPayload } = await mountWindow(null);
    expect(document.querySelector('.reminder')).toBeNull();
    setPayload({ kind: 'meeting' });
    act(() => fake.emit('reminder:show', null));
    await act(flush);
    const words: Record<string, string> = {
      'Start recording': 'start',
      'Not now': 'dismiss',
      'Never ask': 'never',
      '30 min': 'snooze_30m',
      '1 hour': 'snooze_1h',
      Today: 'snooze_today',
    };
    for (const label of Object.keys(words)) fireEvent.click(screen.getByText(label));
    await act(flush);
    expect(fake.callsOf('reminder_action').map((c) => c.args.choice)).toEqual(Object.values(words));
    expect(screen.getByRole('group', { name: "Don't remind me for:" })).toBeTruthy();
  });

  it('keeps a 300-character title whole in the tooltip', async () => {
    const title = 'x'.repeat(300);
    await mountWindow({ kind: 'calendar', title });
    expect(document.querySelector('.reminder__title')?.getAttribute('title')).toBe(title);
  });
});

describe('reminder scheduling', () => {
  it.each([
    { name: 'an event 90 s away waits', events: [event('a', NOW + 90)], lead: 60, reminded: null },
    { name: 'an event 60 s away is reminded', events: [event('a', NOW + 60)], lead: 60, reminded: 'a' },
    { name: 'an event that started 20 s ago is still reminded', events: [event('a', NOW - 20)], lead: 60, reminded: 'a' },
    { name: 'one that started 40 s ago is not', events: [event('a', NOW - 40)], lead: 60, reminded: null },
    { name: 'a lead of 0 turns reminders off', events: [event('a', NOW + 10)], lead: 0, reminded: null },
    { name: 'the earliest of two candidates goes first', events: [event('b', NOW + 50), event('a', NOW + 5)], lead: 60, reminded: 'a' },
  ])('$name', async ({ events, lead, reminded }) => {
    const { nextReminder } = await import('../src/reminder/reminderSchedule');
    expect(nextReminder(events, new Set(), lead, NOW)?.uid ?? null).toBe(reminded);
  });

  it('reminds a daily series on each day: one occurrence is its uid and its start', async () => {
    const { nextReminder, occurrenceKey } = await import('../src/reminder/reminderSchedule');
    const today = event('standup', NOW + 30);
    const reminded = new Set([occurrenceKey(today)]);
    expect(nextReminder([today], reminded, 60, NOW)).toBeNull();
    const tomorrow = event('standup', NOW + 86_400 + 30);
    expect(nextReminder([tomorrow], reminded, 60, NOW + 86_400)?.start_unix_seconds).toBe(NOW + 86_400 + 30);
  });

  it.each([
    { settings: {}, lead: 60 },
    { settings: { reminder_lead_seconds: 300 }, lead: 300 },
    { settings: { reminder_lead_seconds: 0 }, lead: 0 },
    { settings: { reminder_lead_seconds: 'soon' }, lead: 60 },
  ])('reads the lead $settings.reminder_lead_seconds as $lead', async ({ settings, lead }) => {
    const { reminderLead } = await import('../src/reminder/reminderSchedule');
    expect(reminderLead(settings)).toBe(lead);
  });

  async function mountScheduler(events: unknown[], snapshot: unknown = null, settings: Record<string, unknown> = {}) {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(NOW * 1000);
    const { fake } = await freshPage();
    let list = events;
    let snap = snapshot;
    fake.autoAnswer = (cmd) => {
      if (cmd === 'list_upcoming_events') return list;
      if (cmd === 'recording_snapshot') return snap;
      if (cmd === 'read_settings') return settings;
      return null;
    };
    const stores = await import('../src/state/stores');
    await stores.recordingSnapshotStore.refresh();
    await stores.settingsStore.refresh();
    const { ReminderScheduler } = await import('../src/reminder/ReminderScheduler');
    const seeds: unknown[] = [];
    render(<ReminderScheduler hasCalendar onStartRecording={(seed) => seeds.push(seed)} />);
    await act(flush);
    return {
      fake,
      seeds,
      stores,
      setEvents: (next: unknown[]) => (list = next),
      setSnapshot: (next: unknown) => {
        snap = next;
        stores.recordingSnapshotStore.set(next as never);
      },
    };
  }

  it('waits while a recording runs and reminds the skipped event on the next check, once', async () => {
    const { fake, setSnapshot } = await mountScheduler([event('a', NOW + 30, 'Design review')], {
      state: 'recording',
      session_id: 's1',
      recorded_ms: 0,
      clock_running_since_unix_ms: null,
    });
    expect(fake.callsOf('list_upcoming_events')).toHaveLength(1);
    expect(fake.callsOf('list_upcoming_events')[0].args).toEqual({ req: { days: 1 } });
    expect(fake.callsOf('show_reminder_window')).toHaveLength(0);
    setSnapshot(null);
    await act(async () => {
      vi.advanceTimersByTime(30_000);
      await flush();
    });
    expect(fake.callsOf('show_reminder_window').map((c) => c.args)).toEqual([{ title: 'Design review' }]);
    await act(async () => {
      vi.advanceTimersByTime(30_000);
      await flush();
    });
    expect(fake.callsOf('show_reminder_window')).toHaveLength(1);
  });

  it('"Open" brings the main window forward with the record view prefilled from the reminded event', async () => {
    const { fake, seeds } = await mountScheduler([event('a', NOW + 30, 'Design review')]);
    expect(fake.callsOf('show_reminder_window')).toHaveLength(1);
    act(() => fake.emit('tavik://reminder/open', null));
    await act(flush);
    expect(fake.callsOf('show_main_window')).toHaveLength(1);
    expect(seeds).toEqual([
      {
        title: 'Design review',
        tag_id: 'tag-1',
        calendar_link: {
          provider: 'cal-1',
          event_id: 'a',
          recurrence_id: null,
          planned_start_unix_seconds: NOW + 30,
          planned_end_unix_seconds: NOW + 1830,
        },
        attendees: [{ display_name: 'Ada' }],
      },
    ]);
  });

  it('ignores "Open" before anything was reminded, and raises nothing with a lead of 0', async () => {
    const { fake, seeds } = await mountScheduler([event('a', NOW + 30)], null, { reminder_lead_seconds: 0 });
    act(() => fake.emit('tavik://reminder/open', null));
    await act(flush);
    expect(seeds).toEqual([]);
    expect(fake.callsOf('show_reminder_window')).toHaveLength(0);
    expect(fake.callsOf('show_main_window')).toHaveLength(0);
  });
});
