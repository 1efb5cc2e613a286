import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import type { PairedDevice, SyncStatus } from './syncText';

export interface RenameDeviceDialogProps {
  device: PairedDevice;
  onClose: () => void;
  onSaved: (status: SyncStatus) => void;
}

/** Names a paired device on this computer; blank keeps the name it paired as. */
export function RenameDeviceDialog({ device, onClose, onSaved }: RenameDeviceDialogProps) {
  const [name, setName] = useState(device.name);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      onSaved((await BackendApi.syncRenameDevice(device.device_id, name)) as SyncStatus);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };
  return (
    <div className="modal-backdrop" onClick={() => (busy ? undefined : onClose())}>
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby="rename-device-title" style={{ maxWidth: 420 }} onClick={(event) => event.stopPropagation()}>
        <h2 className="modal__title" id="rename-device-title">
          Rename device
        </h2>
        <label className="field-label" htmlFor="rename-device-name">
          Name on this computer
        </label>
        <input
          id="rename-device-name"
          className="input"
          autoFocus
          maxLength={80}
          placeholder={device.phone_name}
          value={name}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void save();
          }}
        />
        <p className="meta">{`It paired as ${device.phone_name}. Leave the name blank to use that.`}</p>
        {error ? <p className="meta meta--danger">{error}</p> : null}
        <div className="modal__actions">
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn--primary" disabled={busy} onClick={() => void save()}>
            {busy ? 'Saving…' : 'Save'}
          </button>
        </div>
      </div>
    </div>
  );
}
