import { useEffect, useRef } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { recordingSnapshotStore, settingsStore } from '../state/stores';
import { IGNORED_UPDATE_KEY, type UpdateOffer } from './Banners';

const CALENDAR_FIRST_MS = 15_000;
const CALENDAR_EVERY_MS = 600_000;
const UPDATE_FIRST_MS = 4_000;
const UPDATE_EVERY_MS = 6 * 3600_000;

export interface MainWorkHooks {
  /** The snapshot refresh found a recording running or paused. */
  onRecordingActive: () => void;
  setHasCalendar: (has: boolean) => void;
  setUpdateOffer: (offer: UpdateOffer) => void;
}

function ignoredUpdate(): string | null {
  try {
    return window.localStorage.getItem(IGNORED_UPDATE_KEY);
  } catch {
    return null;
  }
}

/**
 * The work of the main phase: the snapshot refresh and the calendar check on entering it, and
 * the calendar-refresh and update-check timers while it lasts. Leaving the phase stops the
 * timers and drops answers still on their way.
 */
export function useMainWork(inMain: boolean, hooks: MainWorkHooks): () => void {
  const latest = useRef(hooks);
  latest.current = hooks;
  // One record per stay in the main phase; answers check the record they were asked under.
  const stay = useRef<{ cancelled: boolean }>({ cancelled: true });

  const checkCalendars = useRef(() => {
    const mine = stay.current;
    BackendApi.listCalendarSubscriptions().then(
      (list: unknown[] | null) => {
        if (!mine.cancelled) latest.current.setHasCalendar(Array.isArray(list) && list.length > 0);
      },
      () => {},
    );
  });

  useEffect(() => {
    if (!inMain) return;
    const mine = { cancelled: false };
    stay.current = mine;
    const alive = () => !mine.cancelled;

    recordingSnapshotStore.refresh().then(
      () => {
        const state = recordingSnapshotStore.get()?.state;
        if (alive() && (state === 'recording' || state === 'paused')) latest.current.onRecordingActive();
      },
      () => {},
    );
    checkCalendars.current();

    const refreshCalendars = () => {
      BackendApi.listCalendarSubscriptions().then(
        (list: unknown[] | null) => {
          if (alive() && Array.isArray(list) && list.length > 0) BackendApi.refreshCalendars().catch(() => {});
        },
        () => {},
      );
    };
    const checkUpdate = () => {
      if (settingsStore.get()?.auto_update_check !== true) return;
      BackendApi.checkForUpdate().then(
        (answer: { update_available?: boolean; latest?: string; current?: string } | null) => {
          if (!alive() || answer?.update_available !== true) return;
          const latestVersion = String(answer.latest ?? '');
          if (latestVersion === ignoredUpdate()) return;
          latest.current.setUpdateOffer({ latest: latestVersion, current: String(answer.current ?? '') });
        },
        () => {},
      );
    };

    const timers = [
      setTimeout(refreshCalendars, CALENDAR_FIRST_MS),
      setTimeout(checkUpdate, UPDATE_FIRST_MS),
    ];
    const intervals = [setInterval(refreshCalendars, CALENDAR_EVERY_MS), setInterval(checkUpdate, UPDATE_EVERY_MS)];
    return () => {
      mine.cancelled = true;
      timers.forEach(clearTimeout);
      intervals.forEach(clearInterval);
    };
  }, [inMain]);

  // The same calendar check runs when the Settings page reports that calendars changed.
  return checkCalendars.current;
}
