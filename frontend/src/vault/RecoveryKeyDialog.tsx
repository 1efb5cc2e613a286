import { useEffect, useId, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { LabelledInput } from '../controls/LabelledInput';

export interface RecoveryKeyDialogProps {
  /** The words to show; without them the dialog fetches them itself. */
  words?: string[] | null;
  onClose: () => void;
}

/** Shows the recovery words and records that the user saved them. */
export function RecoveryKeyDialog({ words: given, onClose }: RecoveryKeyDialogProps) {
  const titleId = useId();
  const [words, setWords] = useState<string[] | null>(given ?? null);
  // Given words need no vault kind: machine mode counts as no.
  const [machine, setMachine] = useState<boolean | null>(given ? false : null);
  const [passphrase, setPassphrase] = useState('');
  const [busy, setBusy] = useState(false);
  const [showError, setShowError] = useState(false);
  const [saved, setSaved] = useState(false);

  useEffect(() => {
    if (given) return;
    let live = true;
    (async () => {
      let isMachine = false;
      try {
        isMachine = (await BackendApi.vaultKind()) === 'machine';
      } catch {
        isMachine = false;
      }
      if (!live) return;
      setMachine(isMachine);
      if (!isMachine) return;
      try {
        const answer = await BackendApi.recoveryWordsShow('');
        if (live) setWords(Array.isArray(answer) ? answer : []);
      } catch {
        if (live) setShowError(true);
      }
    })();
    return () => {
      live = false;
    };
    // The words are fetched once for the dialog's lifetime.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const asksPassphrase = !words && machine === false;
  // Shown again from Settings (not handed new words to save): reading them asks for no promise,
  // so the dialog closes without one, by its button or Escape.
  const reshown = !given;

  useEffect(() => {
    if (!reshown) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !busy) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [reshown, busy, onClose]);

  async function showWords() {
    if (busy || passphrase === '') return;
    setBusy(true);
    setShowError(false);
    try {
      const answer = await BackendApi.recoveryWordsShow(passphrase);
      setWords(Array.isArray(answer) ? answer : []);
    } catch {
      setShowError(true);
      setPassphrase('');
    }
    setBusy(false);
  }

  async function done() {
    if (!saved || busy) return;
    setBusy(true);
    await BackendApi.recoveryWordsAcknowledge().catch(() => {});
    onClose();
  }

  let content;
  if (words) {
    content = (
      <>
        <p className="modal__body">
          These five words reopen your recordings if you forget your passphrase or reset the vault. Write them down and
          keep them somewhere safe.
        </p>
        <ol className="recovery-words">
          {words.map((word, index) => (
            <li key={index} className="mono">
              {word}
            </li>
          ))}
        </ol>
        <label className="consent-box" style={{ marginTop: 12 }}>
          <input type="checkbox" checked={saved} disabled={busy} onChange={(e) => setSaved(e.target.checked)} />
          <span>I saved my recovery key</span>
        </label>
        <div className="modal__actions" style={{ marginTop: 20 }}>
          <button type="button" className="btn btn--primary" disabled={!saved || busy} onClick={() => void done()}>
            Done
          </button>
          {reshown ? (
            <button type="button" className="btn" disabled={busy} onClick={onClose}>
              Close
            </button>
          ) : null}
        </div>
      </>
    );
  } else if (asksPassphrase) {
    content = (
      <>
        <p className="modal__body">Enter your passphrase to show the recovery key.</p>
        <LabelledInput
          id={`${titleId}-passphrase`}
          label="Passphrase"
          type="password"
          autoComplete="current-password"
          autoFocus
          refocus={!busy && showError}
          value={passphrase}
          disabled={busy}
          onValue={setPassphrase}
          onEnter={() => void showWords()}
        />
        {showError ? <p className="meta meta--danger">The passphrase is incorrect.</p> : null}
        <div className="modal__actions" style={{ marginTop: 20 }}>
          <button type="button" className="btn btn--primary" disabled={busy || passphrase === ''} onClick={() => void showWords()}>
            Show recovery key
          </button>
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
        </div>
      </>
    );
  } else {
    content = (
      <>
        {showError ? <p className="meta meta--danger">The passphrase is incorrect.</p> : null}
        <div className="modal__actions" style={{ marginTop: 20 }}>
          <button type="button" className="btn" onClick={onClose}>
            Close
          </button>
        </div>
      </>
    );
  }

  // A click outside does nothing: the words must not vanish before they are saved.
  return (
    <div className="modal-backdrop modal-backdrop--elevated">
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 className="modal__title" id={titleId}>
          Your recovery key
        </h2>
        {content}
      </div>
    </div>
  );
}
