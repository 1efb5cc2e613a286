import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { LabelledInput } from '../controls/LabelledInput';
import { ErrorLine } from '../layout/MessageLines';
import { ResetVaultDialog } from './ResetVaultDialog';

export interface VaultTrust {
  kind: string;
  trusted_on: string | null;
  this_machine: string;
}

/**
 * The computer a machine-mode vault opens on by itself, when that is not this one; null for a
 * passphrase vault or when this computer is the one named.
 */
export function opensElsewhereName(trust: VaultTrust | null): string | null {
  if (!trust || trust.kind !== 'machine') return null;
  const on = (trust.trusted_on ?? '').trim();
  if (on === '' || on === (trust.this_machine ?? '').trim()) return null;
  return on;
}

/** A machine-mode vault that this computer's key does not open. */
export function keyLost(trust: VaultTrust | null): boolean {
  return !!trust && trust.kind === 'machine' && opensElsewhereName(trust) === null;
}

function Situation({ trust, elsewhere }: { trust: VaultTrust | null; elsewhere: string | null }) {
  if (elsewhere) {
    return (
      <>
        <p className="lede">This profile opens without a passphrase only on {elsewhere}. To open it on this computer:</p>
        <ol className="lede">
          <li>On {elsewhere}, open Tavik and turn on Nerd Mode in Settings → Display.</li>
          <li>In Settings → Profile → Vault, choose Add a passphrase and save it.</li>
          <li>Enter that passphrase below.</li>
        </ol>
      </>
    );
  }
  if (keyLost(trust)) {
    return (
      <p className="lede">
        {trust?.trusted_on ? "This computer's key no longer opens this profile." : "This computer's key does not open this profile."}{' '}
        If you added a passphrase to this profile, enter it below. Otherwise reset the vault to start it over, or open a
        different profile.
      </p>
    );
  }
  return <p className="lede">Enter your vault passphrase.</p>;
}

/** The whole window while the profile's vault exists but is not open. */
export function UnlockScreen({ onUnlocked }: { onUnlocked: () => void }) {
  const [passphrase, setPassphrase] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [show, setShow] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [stamp, setStamp] = useState<string | null>(null);
  const [trust, setTrust] = useState<VaultTrust | null>(null);
  const [switchError, setSwitchError] = useState('');

  useEffect(() => {
    let live = true;
    BackendApi.buildInfo().then(
      (info: { sha?: string } | null) => {
        if (live && info?.sha) setStamp(info.sha);
      },
      () => {},
    );
    BackendApi.vaultTrust().then(
      (answer: VaultTrust | null) => {
        if (live && answer) setTrust(answer);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const elsewhere = opensElsewhereName(trust);
  const resetLabel = elsewhere
    ? `No access to ${elsewhere}?`
    : keyLost(trust)
      ? 'No passphrase? Reset the vault'
      : 'Forgot passphrase?';

  async function unlock() {
    if (busy || passphrase === '') return;
    setBusy(true);
    setError('');
    try {
      await BackendApi.unlockVault(passphrase);
      setBusy(false);
      onUnlocked();
    } catch {
      // Whatever the back end reported, the user's next step is the same.
      setError('Wrong passphrase. Try again.');
      setPassphrase('');
      setBusy(false);
    }
  }

  async function openOtherProfile() {
    let path: unknown;
    try {
      path = await BackendApi.pickDirectory('profile-switch');
    } catch (failure) {
      setSwitchError(errorText(failure));
      return;
    }
    if (typeof path !== 'string' || path === '') return;
    setBusy(true);
    setSwitchError('');
    try {
      // On success the application restarts into the chosen folder.
      await BackendApi.switchProfile(path);
    } catch (failure) {
      setSwitchError(errorText(failure));
      setBusy(false);
    }
  }

  return (
    <div className="hero" style={{ maxWidth: 520 }}>
      <div className="hero-mark" role="img" aria-label="Tavik" />
      <h1 className="h1" style={{ marginTop: 24, marginBottom: 8 }}>
        Tavik is <em>locked</em>.
      </h1>
      <p className="eyebrow" style={{ margin: '0 0 16px' }}>
        Remember · Recognize · Recall
      </p>
      <Situation trust={trust} elsewhere={elsewhere} />
      <section className="surface">
        <LabelledInput
          id="unlock-passphrase"
          label={elsewhere ? `Passphrase added on ${elsewhere}` : 'Passphrase'}
          type={show ? 'text' : 'password'}
          autoComplete="current-password"
          autoFocus
          refocus={!busy && error !== ''}
          value={passphrase}
          disabled={busy}
          onValue={setPassphrase}
          onEnter={() => void unlock()}
        />
        <label className="meta" style={{ display: 'flex', gap: 8, alignItems: 'center', margin: '10px 0 16px' }}>
          <input type="checkbox" checked={show} disabled={busy} onChange={(e) => setShow(e.target.checked)} />
          Show passphrase
        </label>
        <button
          type="button"
          className="btn btn--primary"
          disabled={busy || passphrase === ''}
          onClick={() => void unlock()}
        >
          {busy ? 'Unlocking…' : 'Unlock'}
        </button>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 16, marginTop: 16, fontSize: 'var(--t-ui)' }}>
          <button type="button" className="btn-link" disabled={busy} onClick={() => setResetOpen(true)}>
            {resetLabel}
          </button>
          <button type="button" className="btn-link" disabled={busy} onClick={() => void openOtherProfile()}>
            Open a different profile…
          </button>
        </div>
      </section>
      <ErrorLine>{error}</ErrorLine>
      <ErrorLine>{switchError}</ErrorLine>
      {stamp ? <span className="build-stamp">build {stamp}</span> : null}
      {resetOpen ? (
        <ResetVaultDialog
          opensElsewhere={elsewhere}
          onCancel={() => setResetOpen(false)}
          onResetComplete={() => {
            setResetOpen(false);
            onUnlocked();
          }}
        />
      ) : null}
    </div>
  );
}
