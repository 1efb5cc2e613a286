import { act, cleanup, render } from '@testing-library/react';
import { bench, describe } from 'vitest';
import { FakeTransport } from '../tests/fakeTransport';
import { setTransport } from '../src/bridge/transport';
import { CalendarView, FIRST_PAINT } from '../src/calendar/CalendarView';
import { HistoryView } from '../src/history/HistoryView';

// How long the History page and the Calendar take from the back end's answer to painted rows,
// beside an anchor measured in the same run: the same number of plain rows drawn by React.
// The target is under 100 ms for a 200-entry history page and for 5,000 events, whose first
// screen is painted at once and the rest in slices after it.

const now = Math.floor(Date.now() / 1000);

// React's test-mode warnings about updates outside act() would be measured with the views.
console.error = () => {};

const SENDS = Array.from({ length: 100 }, (_, i) => ({
  at_unix_seconds: now - i * 60,
  session_id: `s${i}`,
  meeting_title: `Meeting ${i}`,
  integration_id: 'i1',
  integration_name: 'Webhook',
  kind: 'webhook',
  payloads_sent: ['summary'],
  status: i % 7 === 0 ? 'HTTP 500' : 'ok',
}));
const RUNS = Array.from({ length: 100 }, (_, i) => ({
  run_id: `r${i}`,
  at_unix_seconds: now - i * 61,
  session_id: `s${i}`,
  session_title: `Meeting ${i}`,
  workflow_name: 'Spec flow',
  status: 'ok',
  steps: [{ label: 'Run prompt', duration_ms: 800, status: 'ok' }],
}));
const EVENTS = Array.from({ length: 5000 }, (_, i) => ({
  id: `e${i}`,
  uid: `u${i}`,
  subscription_id: 'c1',
  subscription_name: 'Work',
  subscription_tag_id: null,
  title: `Event ${i}`,
  start_unix_seconds: now + 600 + i * 500,
  end_unix_seconds: now + 2400 + i * 500,
  attendees: [{ display_name: 'Ada' }],
}));

function serve(): void {
  const fake = new FakeTransport();
  fake.autoAnswer = (cmd) => {
    if (cmd === 'integration_history') return SENDS;
    if (cmd === 'workflow_history_read') return RUNS;
    if (cmd === 'list_upcoming_events') return EVENTS;
    if (cmd === 'workflow_queue_state') return [];
    return null;
  };
  setTransport(fake);
}

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

// The anchors draw rows of the same shape with no logic: a five-cell table row, and a button
// holding four spans.
function PlainTable({ count }: { count: number }) {
  return (
    <table>
      <tbody>
        {Array.from({ length: count }, (_, i) => (
          <tr key={i}>
            <td>{`When ${i}`}</td>
            <td>
              <button type="button">{`Meeting ${i}`}</button>
            </td>
            <td>Manual</td>
            <td>{`Detail ${i}`}</td>
            <td>OK</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function PlainCards({ count }: { count: number }) {
  return (
    <div>
      {Array.from({ length: count }, (_, i) => (
        <button type="button" key={i}>
          <span />
          <code>{`in ${i}m`}</code>
          <span>{`Event ${i}`}</span>
          <span>Work</span>
        </button>
      ))}
    </div>
  );
}

describe('history page of 200 entries', () => {
  bench('anchor: 200 plain table rows', async () => {
    render(<PlainTable count={200} />);
    await settle();
    cleanup();
  });
  bench('History view', async () => {
    serve();
    render(<HistoryView openSession={() => {}} openWorkflows={() => {}} />);
    await settle();
    if (document.querySelectorAll('tbody tr').length !== 200) throw new Error('history rows missing');
    cleanup();
  });
});

describe('5,000 calendar events', () => {
  bench('anchor: the first screen of plain cards', async () => {
    render(<PlainCards count={FIRST_PAINT} />);
    await settle();
    cleanup();
  });
  bench('Calendar view', async () => {
    serve();
    render(<CalendarView onStartRecording={() => {}} />);
    await settle();
    const cards = document.querySelectorAll('.event-card').length;
    if (cards < FIRST_PAINT) throw new Error(`${cards} event cards painted first`);
    cleanup();
  });
});
