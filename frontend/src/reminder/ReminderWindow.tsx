import { useCallback, useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { useBackendEvent } from '../bridge/events';

interface Payload {
  kind?: unknown;
  title?: unknown;
  app?: unknown;
}

const DRAG = { 'data-tavik-drag-region': '' };

function send(choice: string): void {
  BackendApi.reminderAction(choice).catch(() => {});
}

function Button({ label, choice, primary = false }: { label: string; choice: string; primary?: boolean }) {
  return (
    <button type="button" className={primary ? 'reminder__btn reminder__btn--primary' : 'reminder__btn'} onClick={() => send(choice)}>
      {label}
    </button>
  );
}

function Bar({ eyebrow }: { eyebrow: string }) {
  return (
    <div className="reminder__bar" {...DRAG}>
      <span className="reminder__dot" aria-hidden="true" />
      <span className="reminder__eyebrow" title={eyebrow} {...DRAG}>
        {eyebrow}
      </span>
    </div>
  );
}

function asText(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The prompt for the current payload: a meeting about to start, a call begun, a call left. */
export function ReminderPrompt({ payload }: { payload: Payload | null }) {
  if (!payload || typeof payload !== 'object') return null;
  if (payload.kind === 'meeting_ended') {
    const eyebrow = `${asText(payload.app)} left the call`;
    return (
      <div className="reminder">
        <Bar eyebrow={eyebrow} />
        <p className="reminder__body" {...DRAG}>
          Stop recording?
        </p>
        <div className="reminder__actions">
          <Button label="Stop" choice="stop" primary />
          <Button label="Keep recording" choice="dismiss" />
        </div>
      </div>
    );
  }
  if (payload.kind === 'meeting') {
    return (
      <div className="reminder">
        <Bar eyebrow="It seems a meeting has started." />
        <p className="reminder__body" {...DRAG}>
          Start recording?
        </p>
        <div className="reminder__actions reminder__actions--stack">
          <div className="reminder__row">
            <Button label="Start recording" choice="start" primary />
            <Button label="Not now" choice="dismiss" />
            <Button label="Never ask" choice="never" />
          </div>
          <div className="reminder__snooze" role="group" aria-labelledby="reminder-snooze-label">
            <p className="reminder__label" id="reminder-snooze-label">
              Don't remind me for:
            </p>
            <div className="reminder__row">
              <Button label="30 min" choice="snooze_30m" />
              <Button label="1 hour" choice="snooze_1h" />
              <Button label="Today" choice="snooze_today" />
            </div>
          </div>
        </div>
      </div>
    );
  }
  const title = payload.kind === 'calendar' ? asText(payload.title) : '';
  return (
    <div className="reminder">
      <Bar eyebrow="Meeting starting" />
      <p className="reminder__title" title={title} {...DRAG}>
        {title === '' ? 'A meeting' : title}
      </p>
      <div className="reminder__actions">
        <Button label="Open" choice="open" primary />
        <Button label="Dismiss" choice="dismiss" />
      </div>
    </div>
  );
}

/** The reminder window's root: shows whatever the back end asks now; every answer goes back. */
export function ReminderWindow() {
  const [payload, setPayload] = useState<Payload | null>(null);
  const fetchPayload = useCallback(() => {
    BackendApi.reminderPayload().then(
      (next: unknown) => setPayload((next ?? null) as Payload | null),
      () => {},
    );
  }, []);
  useEffect(fetchPayload, [fetchPayload]);
  useBackendEvent('reminder:show', fetchPayload);
  return <ReminderPrompt payload={payload} />;
}
