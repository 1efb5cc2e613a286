import { useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { ErrorLine, SuccessLine } from '../layout/MessageLines';

/** The page's own floor for a vault passphrase; the back end's strength rules apply on top. */
export const MIN_PASSPHRASE_LENGTH = 22;
const SUCCESS_SHOWN_MS = 4000;

type Form = 'none' | 'add' | 'change' | 'drop';

/** The first problem of a new passphrase that the page itself can see, or null. */
export function addPassphraseProblem(passphrase: string, confirmation: string): string | null {
  if (passphrase.length < MIN_PASSPHRASE_LENGTH) return 'Passphrase must be at least 22 characters.';
  if (passphrase !== confirmation) return "Passphrase + confirmation don't match.";
  return null;
}

export function changePassphraseProblem(current: string, next: string, confirmation: string): string | null {
  if (next.length < MIN_PASSPHRASE_LENGTH) return 'New passphrase must be at least 22 characters.';
  if (next !== confirmation) return "New passphrase + confirmation don't match.";
  if (next === current) return 'New passphrase must differ from the current one.';
  return null;
}

function PasswordInput(props: {
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  autoComplete: 'new-password' | 'current-password';
  onEnter?: () => void;
  disabled: boolean;
  autoFocus?: boolean;
}) {
  return (
    <input
      type="password"
      placeholder={props.placeholder}
      aria-label={props.placeholder}
      autoComplete={props.autoComplete}
      value={props.value}
      disabled={props.disabled}
      autoFocus={props.autoFocus}
      style={{ display: 'block', width: '100%', maxWidth: 360, marginBottom: 8 }}
      onChange={(e) => props.onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && props.onEnter) props.onEnter();
      }}
    />
  );
}

/** How the vault is protected (a passphrase, or a key bound to this computer) and the ways to change it. */
export function VaultGroup({ onLock }: { onLock: () => void }) {
  const [kind, setKind] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [form, setForm] = useState<Form>('none');
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const successTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    BackendApi.vaultKind().then(
      (answer: unknown) => live && setKind(answer === 'machine' ? 'machine' : 'passphrase'),
      () => live && setKind('passphrase'),
    );
    return () => {
      live = false;
      if (successTimer.current) clearTimeout(successTimer.current);
    };
  }, []);

  const clearTyped = () => {
    setCurrent('');
    setNext('');
    setConfirmation('');
  };
  const open = (which: Form) => {
    setError('');
    setForm(which);
  };
  const cancel = () => {
    clearTyped();
    setError('');
    setForm('none');
  };
  const succeed = (text: string) => {
    setSuccess(text);
    if (successTimer.current) clearTimeout(successTimer.current);
    successTimer.current = setTimeout(() => setSuccess(''), SUCCESS_SHOWN_MS);
  };

  // Adding and changing a passphrase: the page's own checks first, then the back end's answer.
  async function submit(problem: string | null, work: () => Promise<void>, successText: string) {
    setError('');
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    try {
      await work();
      setForm('none');
      clearTyped();
      succeed(successText);
    } catch (failure) {
      setError(errorText(failure));
    }
    setBusy(false);
  }

  const add = () =>
    submit(
      addPassphraseProblem(next, confirmation),
      async () => setKind(await BackendApi.switchVaultMode(next, null)),
      '✓ Passphrase added — Tavik will ask for it on next launch.',
    );

  const change = () =>
    submit(
      changePassphraseProblem(current, next, confirmation),
      () => BackendApi.changeVaultPassphrase(current, next),
      '✓ Passphrase changed.',
    );

  async function drop() {
    if (busy || current === '') return;
    setError('');
    setBusy(true);
    try {
      setKind(await BackendApi.switchVaultMode(null, current));
      setForm('none');
      succeed('✓ Switched to trust-this-machine — no passphrase needed.');
    } catch (failure) {
      setError(errorText(failure));
    }
    setCurrent('');
    setBusy(false);
  }

  if (kind === null) return null;

  let content;
  if (kind === 'machine') {
    content = (
      <>
        <p className="set-row__help">
          <strong>Trust this machine.</strong> Your API keys + voiceprints are encrypted under a machine-derived key, so
          Tavik unlocks automatically — no passphrase to enter. Only this computer can open the profile. To open it on
          another computer, add a passphrase here and enter it there.
        </p>
        {form === 'add' ? (
          <div style={{ marginTop: 12 }}>
            <PasswordInput placeholder="New passphrase" autoComplete="new-password" value={next} onChange={setNext} disabled={busy} autoFocus />
            <PasswordInput
              placeholder="Confirm passphrase"
              autoComplete="new-password"
              value={confirmation}
              onChange={setConfirmation}
              disabled={busy}
              onEnter={() => void add()}
            />
            <div style={{ display: 'flex', gap: 8 }}>
              <button type="button" className="btn btn--primary" disabled={busy || next === ''} onClick={() => void add()}>
                {busy ? 'Migrating…' : 'Add passphrase'}
              </button>
              <button type="button" className="btn" onClick={cancel}>
                Cancel
              </button>
            </div>
            <p className="hint">Min 22 characters. Re-encrypts your existing keys in place — no data loss. No recovery if forgotten.</p>
          </div>
        ) : (
          <button type="button" className="btn" style={{ marginTop: 12 }} disabled={busy} onClick={() => open('add')}>
            Add a passphrase…
          </button>
        )}
      </>
    );
  } else {
    content = (
      <div className="inset-box">
        <p className="set-row__help" style={{ marginTop: 0 }}>
          <strong>Passphrase-protected.</strong> Tavik asks for your passphrase each launch.
        </p>
        {form === 'none' ? (
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, marginTop: 12 }}>
            <button type="button" className="btn" disabled={busy} onClick={() => open('change')}>
              Change passphrase…
            </button>
            <button type="button" className="btn" disabled={busy} onClick={onLock}>
              Lock vault now
            </button>
            <button type="button" className="btn btn--danger" disabled={busy} onClick={() => open('drop')}>
              Drop passphrase (trust this machine)…
            </button>
          </div>
        ) : null}
        {form === 'change' ? (
          <div style={{ marginTop: 12 }}>
            <PasswordInput placeholder="Current passphrase" autoComplete="current-password" value={current} onChange={setCurrent} disabled={busy} autoFocus />
            <PasswordInput placeholder="New passphrase" autoComplete="new-password" value={next} onChange={setNext} disabled={busy} />
            <PasswordInput
              placeholder="Confirm new passphrase"
              autoComplete="new-password"
              value={confirmation}
              onChange={setConfirmation}
              disabled={busy}
              onEnter={() => void change()}
            />
            <div style={{ display: 'flex', gap: 8 }}>
              <button
                type="button"
                className="btn btn--primary"
                disabled={busy || current === '' || next === ''}
                onClick={() => void change()}
              >
                {busy ? 'Changing…' : 'Save new passphrase'}
              </button>
              <button type="button" className="btn" onClick={cancel}>
                Cancel
              </button>
            </div>
            <p className="hint">Min 22 characters. No recovery if you forget it.</p>
          </div>
        ) : null}
        {form === 'drop' ? (
          <div style={{ marginTop: 12 }}>
            <p className="set-row__help">
              Your keys are kept — re-encrypted under a key derived from this machine, so anyone who can read your files +
              run Tavik here can read them. If you reinstall the OS, the vault is unrecoverable. Other computers that open
              this profile folder need a passphrase: they stay locked until you add one here again.
            </p>
            <PasswordInput
              placeholder="Current passphrase"
              autoComplete="current-password"
              value={current}
              onChange={setCurrent}
              disabled={busy}
              autoFocus
              onEnter={() => void drop()}
            />
            <div style={{ display: 'flex', gap: 8 }}>
              <button type="button" className="btn btn--danger-solid" disabled={busy || current === ''} onClick={() => void drop()}>
                {busy ? 'Migrating…' : 'Drop passphrase'}
              </button>
              <button type="button" className="btn" onClick={cancel}>
                Cancel
              </button>
            </div>
          </div>
        ) : null}
      </div>
    );
  }

  return (
    <div>
      {content}
      <ErrorLine>{error}</ErrorLine>
      <SuccessLine>{success}</SuccessLine>
    </div>
  );
}
