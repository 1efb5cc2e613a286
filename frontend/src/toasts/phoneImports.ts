import { formatFull } from '../state/format';
import { showToast, type Toast } from './toastStore';

// Recordings that paired phones hand over: one progress notice per device while its
// recordings arrive, and the notices for recordings this computer refuses or cannot take.

export interface SyncImportPayload {
  device_id: string;
  device_name?: string | null;
  /** The phone's recording id. */
  session: string;
  /** The id in this library, once known. */
  library_session?: string | null;
  title?: string | null;
  stage: string;
  received?: number | null;
  total?: number | null;
}

interface Progress {
  stage: string;
  received: number | null;
  total: number | null;
}

interface Arrived {
  session: string;
  library_session: string | null;
  title: string;
}

interface DeviceRecord {
  name: string;
  active: Map<string, Progress>;
  arrived: Arrived[];
  latest: string;
  timer: ReturnType<typeof setTimeout> | null;
}

export type OpenSession = (sessionId: string) => void;

/** A recording still receiving pieces for this long is reported as waiting for its device. */
export const IMPORT_WAIT_MS = 300_000;

const devices = new Map<string, DeviceRecord>();

const toastId = (deviceId: string) => `sync-import-${deviceId}`;

function displayName(name: string | null | undefined): string {
  const trimmed = (name ?? '').trim();
  return trimmed === '' ? 'your device' : trimmed;
}

const known = (n: number | null | undefined): n is number => typeof n === 'number' && Number.isFinite(n);
const allReceived = (p: Progress) => known(p.total) && p.total > 0 && known(p.received) && p.received >= p.total;

/** What a recording's stage means to the user. */
export function stageText(progress: Progress): string {
  switch (progress.stage) {
    case 'receiving':
      if (!known(progress.received) || !known(progress.total)) return 'Receiving files';
      if (allReceived(progress)) return 'All audio received — waiting for the rest';
      return `Receiving audio — ${progress.received} of ${progress.total} pieces`;
    case 'importing':
      return 'Adding it to your library';
    case 'audio':
      return 'Building the playback audio';
    case 'transcript':
      return 'Writing the transcript';
    case 'summary':
      return 'Writing the summary';
    case 'chapters':
      return 'Writing chapters';
    default:
      return 'Ready';
  }
}

function cancelTimer(record: DeviceRecord): void {
  if (record.timer !== null) clearTimeout(record.timer);
  record.timer = null;
}

function progressToast(deviceId: string, record: DeviceRecord): Toast {
  const name = displayName(record.name);
  const total = record.active.size + record.arrived.length;
  const currentId = record.active.has(record.latest) ? record.latest : [...record.active.keys()][0];
  const current = record.active.get(currentId);
  const status = current ? stageText(current) : 'Receiving files';
  if (total === 1) {
    const toast: Toast = { id: toastId(deviceId), severity: 'working', title: `Importing a recording from ${name}`, body: status };
    if (current && current.stage === 'receiving' && known(current.total) && current.total > 0 && known(current.received)) {
      toast.progress = current.received / current.total;
    }
    return toast;
  }
  const done = record.arrived.length;
  return {
    id: toastId(deviceId),
    severity: 'working',
    title: `Importing ${total} recordings from ${name}`,
    body: `${done} of ${total} done · ${status}`,
    progress: done / total,
  };
}

function deviceToast(deviceId: string, record: DeviceRecord, open: OpenSession): Toast | null {
  if (record.active.size > 0) return progressToast(deviceId, record);
  cancelTimer(record);
  const name = displayName(record.name);
  const count = record.arrived.length;
  if (count === 0) return null;
  const last = record.arrived[count - 1];
  const title =
    count > 1
      ? `${count} recordings arrived from ${name}`
      : last.title.trim() !== ''
        ? `"${last.title.trim()}" arrived from ${name}`
        : `A recording arrived from ${name}`;
  return {
    id: toastId(deviceId),
    severity: 'done',
    title,
    onClick: () => open(last.library_session ?? last.session),
    autoDismissMs: 8_000,
  };
}

/** Takes one progress report of a device's recording; returns the device's notice, if any. */
export function trackPhoneImport(payload: SyncImportPayload, open: OpenSession): Toast | null {
  const record = recordFor(payload);
  record.name = payload.device_name ?? '';
  record.latest = payload.session;
  const alreadyArrived = record.arrived.some((a) => a.session === payload.session);
  // A report after a finished batch that is not about one of its recordings begins a new batch.
  if (record.active.size === 0 && record.arrived.length > 0 && payload.stage !== 'done' && !alreadyArrived) record.arrived = [];
  record.arrived = record.arrived.filter((a) => a.session !== payload.session);
  if (payload.stage === 'done') {
    record.active.delete(payload.session);
    record.arrived.push({ session: payload.session, library_session: payload.library_session ?? null, title: payload.title ?? '' });
  } else {
    record.active.set(payload.session, { stage: payload.stage, received: payload.received ?? null, total: payload.total ?? null });
  }
  return deviceToast(payload.device_id, record, open);
}

/** Whether the device's recording is still on its way. */
export function isPhoneImportActive(deviceId: string, session: string): boolean {
  return devices.get(deviceId)?.active.has(session) ?? false;
}

/** Forgets a recording the device took back; returns the device's notice, or null when none is left. */
export function withdrawPhoneImport(deviceId: string, session: string, open: OpenSession): Toast | null {
  const record = devices.get(deviceId);
  if (!record) return null;
  record.active.delete(session);
  record.arrived = record.arrived.filter((a) => a.session !== session);
  if (record.active.size === 0 && record.arrived.length === 0) {
    cancelTimer(record);
    devices.delete(deviceId);
    return null;
  }
  return deviceToast(deviceId, record, open);
}

function recordFor(payload: SyncImportPayload): DeviceRecord {
  let record = devices.get(payload.device_id);
  if (!record) {
    record = { name: payload.device_name ?? '', active: new Map(), arrived: [], latest: payload.session, timer: null };
    devices.set(payload.device_id, record);
  }
  return record;
}

/** Every report of a receiving recording restarts the device's wait for the rest of it. */
export function armImportWait(payload: SyncImportPayload): void {
  if (payload.stage !== 'receiving') return;
  const record = recordFor(payload);
  cancelTimer(record);
  record.timer = setTimeout(() => importWaitEnded(payload), IMPORT_WAIT_MS);
}

function importWaitEnded(payload: SyncImportPayload): void {
  const deviceId = payload.device_id;
  const record = devices.get(deviceId);
  if (record) record.timer = null;
  const waiting = record ? [...record.active.entries()].filter(([, p]) => p.stage === 'receiving') : [];
  if (record && waiting.length === 0) return;
  for (const [session] of waiting) record?.active.delete(session);
  if (record && record.active.size > 0) {
    showToast(progressToast(deviceId, record));
    return;
  }
  if (!record || record.arrived.length === 0) devices.delete(deviceId);
  const everything = waiting.length > 0 && waiting.every(([, p]) => allReceived(p));
  showToast({
    id: toastId(deviceId),
    severity: 'info',
    title: `Waiting for ${displayName(record ? record.name : payload.device_name)}`,
    body: everything
      ? 'All the audio is here. Tavik adds the recording when the rest arrives.'
      : 'Tavik picks the recording up again when the device is back.',
    autoDismissMs: 10_000,
  });
}

/** Cancels every device's wait (the page root going away). */
export function cancelImportWaits(): void {
  for (const record of devices.values()) cancelTimer(record);
}

export function resetPhoneImportsForTest(): void {
  cancelImportWaits();
  devices.clear();
}

export interface SyncRefusedPayload {
  device_id: string;
  session: string;
  reason: string;
  title?: string | null;
  recorded_at_unix_seconds?: number | null;
}

const REASONS: Record<string, [string, (it: string) => string]> = {
  sealed: ['sealed to a key this computer does not hold', (it) => `Unpair the device and pair it again to sync ${it}.`],
  unsupported: ['made with a newer Tavik than this one', (it) => `Update Tavik on this computer to sync ${it}.`],
  undecodable: ['missing playable audio', (it) => `Delete ${it} on the phone to clear ${it}.`],
};

/** Why a recording could not be opened. */
export function refusedReasonText(reason: string): string {
  return Object.prototype.hasOwnProperty.call(REASONS, reason) ? REASONS[reason][0] : reason;
}

/** What the user can do about refused recordings, for one or several. */
export function refusedAdvice(reason: string, count: number): string {
  if (!Object.prototype.hasOwnProperty.call(REASONS, reason)) return '';
  return REASONS[reason][1](count === 1 ? 'it' : 'them');
}

export function syncRefusedToast(payload: SyncRefusedPayload): Toast {
  const title = (payload.title ?? '').trim();
  const at = payload.recorded_at_unix_seconds;
  const subject =
    title !== '' && known(at)
      ? `“${title}” from ${formatFull(at)}`
      : title !== ''
        ? `“${title}”`
        : known(at)
          ? `The recording from ${formatFull(at)}`
          : 'It';
  const advice = refusedAdvice(payload.reason, 1);
  return {
    id: `sync-refused-${payload.session}`,
    severity: 'warning',
    title: 'A recording could not be opened',
    body: `${subject} is ${refusedReasonText(payload.reason)}. ${advice ? `${advice} ` : ''}Settings → Mobile Sync lists it.`,
  };
}

export interface SyncGatedPayload {
  device_id: string;
  out_of_date: string;
  platform?: string | null;
}

/** Which side must be updated before a device syncs. */
export function gatedSentence(outOfDate: string, platform: string | null | undefined): string {
  const what = outOfDate === 'desktop' ? 'desktop' : platform === 'android' ? 'Android device' : 'iOS device';
  return `Your ${what} is out of date. Please update it to complete the sync. Sync has NOT been done.`;
}

export function syncGatedToast(payload: SyncGatedPayload): Toast {
  return {
    id: `sync-gated-${payload.device_id}`,
    severity: 'warning',
    title: 'Sync has not been done',
    body: gatedSentence(payload.out_of_date, payload.platform),
  };
}
