import type { ReactNode } from 'react';
import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { SettingsGroup } from '../layout/Settings';
import { useNerdMode } from '../state/stores';
import { useContentKeyState } from '../vault/contentKeyState';
import { RecoveryKeyDialog } from '../vault/RecoveryKeyDialog';
import { VaultGroup } from './VaultGroup';

export interface ProfileSectionProps {
  profileDir: string | null;
  envOverride: string | null;
  moving: boolean;
  onSwitch: () => void;
  onMove: () => void;
  onLock: () => void;
  onWizard: () => void;
  name: string;
  onName: (name: string) => void;
}

export function FactRow({ label, value }: { label: string; value: ReactNode }) {
  return (
    <tr>
      <th scope="row" className="fact-row__label">
        {label}
      </th>
      <td className="fact-row__value">{value}</td>
    </tr>
  );
}

export function RecoveryKeyGroup() {
  const state = useContentKeyState();
  const [open, setOpen] = useState(false);
  if (state !== 'ok') return null;
  return (
    <SettingsGroup title="Recovery key">
      <p className="set-group__hint">The recovery key reopens your recordings if the passphrase is forgotten.</p>
      <button type="button" className="btn" onClick={() => setOpen(true)}>
        Show recovery key…
      </button>
      {open ? <RecoveryKeyDialog onClose={() => setOpen(false)} /> : null}
    </SettingsGroup>
  );
}

export function ProfileSection(props: ProfileSectionProps) {
  const { profileDir, envOverride, moving, onSwitch, onMove, onLock, onWizard, name, onName } = props;
  const nerd = useNerdMode();
  const [draft, setDraft] = useState(name);
  useEffect(() => setDraft(name), [name]);
  const changed = draft.trim() !== name.trim();

  return (
    <>
      <SettingsGroup title="Your name">
        <div className="btn-row">
          <input
            type="text"
            aria-label="Your name"
            placeholder="e.g. Tavik"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
          />
          <button type="button" className="btn btn--primary" disabled={!changed} onClick={() => onName(draft.trim())}>
            {changed ? 'Save' : 'Saved'}
          </button>
        </div>
        <p className="set-row__help">
          Used to identify you in recordings — the summarizer refers to you as “you” in TL;DRs and action items instead
          of by name.
        </p>
      </SettingsGroup>
      <SettingsGroup title="Profile directory">
        <table className="fact-table">
          <tbody>
            <FactRow label="Profile directory" value={<code>{envOverride ?? profileDir ?? '—'}</code>} />
          </tbody>
        </table>
        {envOverride ? (
          <p className="set-row__help">
            Set by the <span className="mono">TAVIK_PROFILE_DIR</span> environment variable for this session — overrides
            the saved location{profileDir ? ` (${profileDir})` : ''}.
          </p>
        ) : null}
        {nerd ? (
          <div className="btn-row">
            <button type="button" className="btn" onClick={() => void BackendApi.openProfileDir().catch(() => {})}>
              Open Profile Directory
            </button>
            <button type="button" className="btn" onClick={onSwitch}>
              Switch profile…
            </button>
            <button type="button" className="btn" disabled={moving} onClick={onMove}>
              {moving ? 'Moving…' : 'Move profile…'}
            </button>
          </div>
        ) : null}
      </SettingsGroup>
      {nerd ? (
        <SettingsGroup title="Vault">
          <VaultGroup onLock={onLock} />
        </SettingsGroup>
      ) : null}
      <RecoveryKeyGroup />
      <SettingsGroup title="Re-run setup wizard">
        <button type="button" className="btn" onClick={onWizard}>
          ↻ Open wizard
        </button>
      </SettingsGroup>
    </>
  );
}
