import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorMentions } from '../bridge/errorText';
import { LabelledInput } from '../controls/LabelledInput';
import { ErrorLine } from '../layout/MessageLines';
import { useContentKeyState } from './contentKeyState';
import { RecoveryKeyDialog } from './RecoveryKeyDialog';

export interface RecoveryEntryScreenProps {
  onRestored: () => void;
  onDismiss: () => void;
}

/** The full-window screen on which the user types the recovery words to reopen the recordings. */
export function RecoveryEntryScreen({ onRestored, onDismiss }: RecoveryEntryScreenProps) {
  const keyState = useContentKeyState();
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [newWords, setNewWords] = useState<string[] | null>(null);

  async function reopen() {
    if (busy || typed.trim() === '') return;
    setBusy(true);
    setError('');
    try {
      await BackendApi.recoveryWordsRestore(typed);
      setBusy(false);
      onRestored();
      return;
    } catch (failure) {
      setError(
        errorMentions(failure, 'already open')
          ? 'The recordings these words open are already open.'
          : 'The recovery key you entered is incorrect.',
      );
    }
    setBusy(false);
  }

  async function startNew() {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      const words = await BackendApi.contentKeyStartNew();
      setNewWords(Array.isArray(words) ? words : []);
    } catch {
      setError('A new recovery key could not be started.');
      setConfirming(false);
    }
    setBusy(false);
  }

  if (newWords) return <RecoveryKeyDialog words={newWords} onClose={onRestored} />;

  return (
    <div className="hero" style={{ maxWidth: 520 }}>
      <div className="hero-mark" role="img" aria-label="Tavik" />
      <h1 className="h1" style={{ marginTop: 24, marginBottom: 8 }}>
        Enter your recovery key
      </h1>
      <p className="lede">Your recordings stay locked until you enter the five words of your recovery key.</p>
      <section className="surface">
        <LabelledInput
          id="recovery-words"
          label="Recovery key"
          type="text"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          autoComplete="off"
          autoFocus
          refocus={!busy && error !== ''}
          value={typed}
          disabled={busy}
          onValue={setTyped}
          onEnter={() => void reopen()}
        />
        <div style={{ display: 'flex', gap: 8, marginTop: 16 }}>
          <button type="button" className="btn" onClick={onDismiss}>
            Not now
          </button>
          <button
            type="button"
            className="btn btn--primary"
            disabled={busy || typed.trim() === ''}
            onClick={() => void reopen()}
          >
            Reopen recordings
          </button>
        </div>
        <ErrorLine>{error}</ErrorLine>
      </section>
      {keyState === 'unopenable' ? (
        confirming ? (
          <section className="inset-box" style={{ marginTop: 16 }} aria-label="Start a new recovery key?">
            <p style={{ fontWeight: 600, margin: '0 0 6px' }}>Start a new recovery key?</p>
            <p className="meta" style={{ margin: '0 0 12px' }}>
              Recordings made under the old key stay locked until their recovery key is entered. Recording continues under
              the new key.
            </p>
            <div style={{ display: 'flex', gap: 8 }}>
              <button type="button" className="btn" disabled={busy} onClick={() => setConfirming(false)}>
                Keep looking
              </button>
              <button type="button" className="btn btn--danger" disabled={busy} onClick={() => void startNew()}>
                Start a new key
              </button>
            </div>
          </section>
        ) : (
          <button type="button" className="btn-link" style={{ marginTop: 16 }} onClick={() => setConfirming(true)}>
            I don't have my recovery key — start a new one
          </button>
        )
      ) : null}
    </div>
  );
}
