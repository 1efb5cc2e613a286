import { useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { copyText } from '../bridge/clipboard';
import { errorText } from '../bridge/errorText';
import { useBackendEvent } from '../bridge/events';
import { askConfirm } from '../confirm/confirmService';
import { RowMenu } from '../controls/RowMenu';
import { SettingsGroup } from '../layout/Settings';
import { useVisibleInterval } from '../layout/timing';
import { formatDayTime, formatShortDay } from '../state/format';
import { useNerdMode } from '../state/stores';
import { PairingQr } from './PairingQr';
import { RenameDeviceDialog } from './RenameDeviceDialog';
import {
  outOfDateText,
  pairAgainText,
  reachLine,
  refusedLines,
  turnedAwayText,
  type PairedDevice,
  type PairingWindow,
  type SyncStatus,
} from './syncText';

/** The commands the section needs from the back end. */
export const SYNC_COMMANDS = ['sync_status', 'sync_pairing_begin', 'sync_pairing_cancel', 'sync_unpair', 'sync_rename_device', 'linux_firewall_hint'];

const nowSeconds = () => Math.floor(Date.now() / 1000);

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

/** Pairs a device with this computer and lists the paired ones. */
export function MobileSyncSection() {
  const nerd = useNerdMode();
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [renaming, setRenaming] = useState<PairedDevice | null>(null);
  const [now, setNow] = useState(nowSeconds);
  const [hint, setHint] = useState<{ command: string } | null>(null);
  const [copied, setCopied] = useState(false);

  const fetchStatus = useCallback(() => {
    BackendApi.syncStatus().then(
      (next: SyncStatus) => {
        setStatus(next);
        setError(null);
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  }, []);

  useEffect(() => {
    fetchStatus();
    BackendApi.linuxFirewallHint().then(
      (answer: unknown) => setHint(answer && typeof (answer as { command?: unknown }).command === 'string' ? (answer as { command: string }) : null),
      () => setHint(null),
    );
  }, [fetchStatus]);
  useBackendEvent('sync:changed', fetchStatus);

  const pairing: PairingWindow | null = status?.window ?? null;
  const expired = pairing !== null && pairing.expires_unix <= now;
  const active = pairing !== null && !expired ? pairing : null;
  useVisibleInterval(() => setNow(nowSeconds()), 1000, active !== null);

  // Leaving the section closes a pairing window that still shows its key.
  const shownWindow = useRef<PairingWindow | null>(null);
  shownWindow.current = active;
  useEffect(
    () => () => {
      const open = shownWindow.current;
      if (open && open.expires_unix > nowSeconds()) BackendApi.syncPairingCancel().catch(() => {});
    },
    [],
  );

  // A new attempt drops the last one's refusal: a key shown under "Port … is in use" would
  // contradict itself.
  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const begin = () =>
    run(async () => {
      const opened = (await BackendApi.syncPairingBegin()) as PairingWindow;
      setNow(nowSeconds());
      setStatus((current) => (current ? { ...current, window: opened } : current));
    });

  const cancel = () =>
    run(async () => {
      await BackendApi.syncPairingCancel();
      setStatus((current) => (current ? { ...current, window: null } : current));
    });

  const unpair = async (device: PairedDevice) => {
    const yes = await askConfirm({
      title: `Unpair ${device.name}?`,
      body: 'It stops syncing until it pairs again.',
      confirmLabel: 'Unpair',
      danger: true,
    });
    if (!yes) return;
    await run(async () => setStatus((await BackendApi.syncUnpair(device.device_id)) as SyncStatus));
  };

  const copyCommand = async () => {
    if (!hint) return;
    try {
      await copyText(hint.command);
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const paired = list<PairedDevice>(status?.paired);
  const turnedAway = turnedAwayText(status?.turned_away);
  const refused = refusedLines(list(status?.refused), paired);

  return (
    <>
      <SettingsGroup title="Mobile Sync">
        <p className="set-group__hint">
          Pair a device running Tavik to sync its recordings to this computer. Recordings and notes move over your own network, encrypted with keys
          that stay on your devices. On the device, open Settings, Desktop Sync, and scan the QR, or type the key if the camera can’t scan it. A
          device pairs with one computer; each computer has its own key.
        </p>
        {error ? <p className="meta meta--danger">{error}</p> : null}
        {status ? (
          <>
            {active ? (
              <div className="pairing">
                <PairingQr text={active.qr_text} />
                <div className="pairing__side">
                  <div className="command-block">{active.key_text}</div>
                  <p className="meta meta--danger">Anyone who can see this key while it is showing can pair a device.</p>
                  {turnedAway ? <p className="meta sync-turned-away">{turnedAway}</p> : null}
                  <button type="button" className="btn" disabled={busy} onClick={() => void cancel()}>
                    Cancel
                  </button>
                </div>
              </div>
            ) : expired ? (
              <>
                <p className="meta">This key expired. Show a new one?</p>
                <button type="button" className="btn btn--primary" disabled={busy} onClick={() => void begin()}>
                  Show a new key
                </button>
              </>
            ) : (
              <button type="button" className="btn btn--primary" disabled={busy} onClick={() => void begin()}>
                Pair a device
              </button>
            )}
            {status.platform === 'windows' ? (
              <p className="meta">
                The first time this code shows, Windows asks whether to allow Tavik through its firewall. Choose Allow. After Cancel, devices stay
                blocked until Tavik is allowed under Windows Security, Firewall &amp; network protection, Allow an app through firewall.
              </p>
            ) : null}
            {hint ? (
              <>
                <p className="meta">{`Tavik requires ports ${status.port} and 5353 to sync with local devices. Run the following command:`}</p>
                <div className="command-block">{hint.command}</div>
                <button type="button" className="btn" onClick={() => void copyCommand()}>
                  {copied ? 'Copied ✓' : 'Copy command'}
                </button>
              </>
            ) : null}
            {nerd && paired.length > 0 ? <p className="meta sync-reach">{reachLine(status)}</p> : null}
          </>
        ) : null}
      </SettingsGroup>
      {status ? (
        <SettingsGroup title="Paired devices">
          {paired.length === 0 ? <p className="meta">No device is paired with this computer.</p> : null}
          {paired.map((device) => (
            <div key={device.device_id} className="list-row">
              <div className="list-row__main">
                <div className="list-row__name">{device.name}</div>
                {device.phone_name !== device.name ? <div className="meta">{device.phone_name}</div> : null}
                {pairAgainText(device) ? (
                  <p className="meta meta--danger">{pairAgainText(device)}</p>
                ) : device.out_of_date ? (
                  <p className="meta meta--danger">{outOfDateText(device)}</p>
                ) : (
                  <p className="meta">
                    {`paired ${formatShortDay(device.paired_at_unix)}`}
                    {device.last_hello_unix ? ` · last seen ${formatDayTime(device.last_hello_unix)}` : ''}
                  </p>
                )}
              </div>
              <RowMenu
                label={`Actions for ${device.name}`}
                disabled={busy}
                items={[
                  { label: 'Rename', onSelect: () => setRenaming(device) },
                  { label: 'Unpair', danger: true, onSelect: () => void unpair(device) },
                ]}
              />
            </div>
          ))}
          {refused.map((line) => (
            <p key={line} className="meta meta--danger">
              {line}
            </p>
          ))}
        </SettingsGroup>
      ) : null}
      {renaming ? (
        <RenameDeviceDialog
          device={renaming}
          onClose={() => setRenaming(null)}
          onSaved={(next) => {
            setStatus(next);
            setRenaming(null);
          }}
        />
      ) : null}
    </>
  );
}
