// The words of the Mobile Sync section, kept apart from the section so they are tested alone.

export interface PairingWindow {
  qr_text: string;
  key_text: string;
  expires_unix: number;
}

export interface PairedDevice {
  device_id: string;
  name: string;
  phone_name: string;
  out_of_date: string | null;
  /** Why this computer refuses the device until it pairs again ("nonces_lost", "nonces_full"); null when it does not. */
  pair_again?: string | null;
  platform: string;
  paired_at_unix: number;
  last_hello_unix: number | null;
}

export interface RefusedEntry {
  device_id: string;
  reason: string;
}

/** Connections this computer turned away lately while the key shows (IPv6 ones counted by address). */
export interface TurnedAway {
  connections: number;
  addresses: number;
}

export interface SyncStatus {
  window: PairingWindow | null;
  platform: string;
  port: number;
  listening: boolean;
  host: string;
  bluetooth: string;
  paired: PairedDevice[];
  refused: RefusedEntry[];
  /** Null when none were turned away lately, or no key shows; absent from an older back end. */
  turned_away?: TurnedAway | null;
}

// On Linux the background wake-up rests on the BlueZ service and an adapter; the sentences
// say what the user can check here, not another system's settings.
const BLUETOOTH: Record<string, string> = {
  on: 'Bluetooth is on, so a device syncs even when its app is closed.',
  off: 'Bluetooth is off, so a device syncs when you open Tavik on it. Turn Bluetooth on to sync in the background.',
  denied:
    'Waking a device in the background needs the Bluetooth service, which is not running or does not allow Tavik to use it. Until then a device syncs when you open Tavik on it.',
  unsupported: 'A device syncs when you open Tavik on it: no Bluetooth adapter was found on this computer to wake it in the background.',
};

export function bluetoothSentence(state: string): string {
  return BLUETOOTH[state] ?? '';
}

/** Where devices reach this computer, followed by the Bluetooth sentence. */
export function reachLine(status: SyncStatus): string {
  let line: string;
  if (!status.listening) line = 'This computer is not accepting device connections right now.';
  else if (status.host) line = `Devices reach this computer at ${status.host} on port ${status.port}.`;
  else line = 'Connect this computer to Wi-Fi or a network so devices can reach it.';
  const bluetooth = bluetoothSentence(status.bluetooth);
  return bluetooth ? `${line} ${bluetooth}` : line;
}

const REASONS: Record<string, { text: string; advice: (it: string) => string }> = {
  sealed: { text: 'sealed to a key this computer does not hold', advice: (it) => `Unpair the device and pair it again to sync ${it}.` },
  unsupported: { text: 'made with a newer Tavik than this one', advice: (it) => `Update Tavik on this computer to sync ${it}.` },
  undecodable: { text: 'missing playable audio', advice: (it) => `Delete ${it} on the phone to clear ${it}.` },
};

/** One line per device and reason of the recordings this computer could not take. */
export function refusedLines(refused: RefusedEntry[], paired: PairedDevice[]): string[] {
  const groups: { device: string; reason: string; count: number }[] = [];
  for (const entry of refused) {
    const group = groups.find((g) => g.device === entry.device_id && g.reason === entry.reason);
    if (group) group.count += 1;
    else groups.push({ device: entry.device_id, reason: entry.reason, count: 1 });
  }
  return groups.map(({ device, reason, count }) => {
    const name = paired.find((d) => d.device_id === device)?.name ?? 'a device';
    const one = count === 1;
    const known = REASONS[reason];
    const text = known ? known.text : reason;
    const advice = known ? known.advice(one ? 'it' : 'them') : '';
    return `${one ? 'One recording' : `${count} recordings`} from ${name} ${one ? 'is' : 'are'} ${text}. ${advice}`.trimEnd();
  });
}

/** The danger line of a device that must be updated before it can sync. */
export function outOfDateText(device: PairedDevice): string {
  const side = device.out_of_date === 'desktop' ? 'desktop' : device.platform === 'android' ? 'Android device' : 'iOS device';
  return `Your ${side} is out of date. Please update it to complete the sync. Sync has NOT been done.`;
}

// Why a device must pair again. The record of the requests a device sent is what keeps an old
// request from being sent again by someone else; without it the device is refused.
const PAIR_AGAIN: Record<string, string> = {
  nonces_lost: 'This computer lost its record of the requests this device sent, so it refuses the device until it pairs again.',
  nonces_full: 'This device sent more requests than this computer keeps a record of, so it refuses the device until it pairs again.',
};

/** The danger line of a device that is refused until it pairs again, or null when it is not. */
export function pairAgainText(device: PairedDevice): string | null {
  if (!device.pair_again) return null;
  const reason = PAIR_AGAIN[device.pair_again] ?? 'This computer refuses the device until it pairs again.';
  return `${reason} Unpair it, then pair it again to sync. Sync has NOT been done.`;
}

/** Why a device being paired may wait: other devices keep this computer busy. Null when none were turned away. */
export function turnedAwayText(turned: TurnedAway | null | undefined): string | null {
  if (!turned || turned.connections <= 0) return null;
  const connections = turned.connections === 1 ? 'One connection' : `${turned.connections.toLocaleString('en-US')} connections`;
  const from = turned.addresses === 1 ? 'one address' : `${turned.addresses.toLocaleString('en-US')} addresses`;
  return `${connections} from ${from} on the network ${turned.connections === 1 ? 'was' : 'were'} turned away in the last minute, so a device may need a few tries to pair. If it cannot, pair it once the other devices stop, or on another network.`;
}
