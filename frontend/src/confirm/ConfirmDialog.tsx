import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { errorMessage } from '../bridge/errorText';

export interface ConfirmSettings {
  title: ReactNode;
  body?: ReactNode;
  confirmLabel?: string;
  /** Default "Cancel"; an empty label hides the button. */
  cancelLabel?: string;
  danger?: boolean;
  /** A word the user must type exactly before confirming. */
  typedConfirm?: string;
  alternateLabel?: string;
  elevated?: boolean;
  /** The confirm button's label while the confirmation runs (default "Working…"). */
  busyLabel?: string;
}

export interface ConfirmDialogProps extends ConfirmSettings {
  onCancel: () => void;
  onAlternate?: () => void;
  onConfirm: () => void | Promise<void>;
}

// Open dialogs in opening order, so that Escape reaches only the topmost one.
const openDialogs: string[] = [];

export function ConfirmDialog(props: ConfirmDialogProps) {
  const {
    title,
    body,
    confirmLabel = 'OK',
    cancelLabel = 'Cancel',
    danger = false,
    typedConfirm,
    alternateLabel,
    elevated = false,
    busyLabel = 'Working…',
    onCancel,
    onAlternate,
    onConfirm,
  } = props;
  const id = useId();
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const confirmRef = useRef<HTMLButtonElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const latest = useRef({ busy, onCancel });
  latest.current = { busy, onCancel };

  const needsWord = typedConfirm !== undefined && typedConfirm !== '';
  const canConfirm = (!needsWord || typed === typedConfirm) && !busy;

  useEffect(() => {
    openDialogs.push(id);
    if (needsWord) inputRef.current?.focus();
    else confirmRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      if (openDialogs[openDialogs.length - 1] !== id) return;
      if (latest.current.busy) return;
      event.preventDefault();
      latest.current.onCancel();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      const index = openDialogs.lastIndexOf(id);
      if (index >= 0) openDialogs.splice(index, 1);
    };
    // The dialog registers once for its lifetime.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);

  async function confirm() {
    if (!canConfirm) return;
    setBusy(true);
    setError('');
    try {
      await onConfirm();
      // On success the dialog stays busy until its owner closes it.
    } catch (failure) {
      setError(errorMessage(failure));
      setBusy(false);
    }
  }

  return (
    <div
      className={`modal-backdrop${elevated ? ' modal-backdrop--elevated' : ''}`}
      onClick={() => {
        if (!busy) onCancel();
      }}
    >
      <div className="modal" role="dialog" aria-modal="true" onClick={(event) => event.stopPropagation()}>
        <h2 className="modal__title">{title}</h2>
        {body !== undefined && body !== null ? <div className="modal__body">{body}</div> : null}
        {needsWord ? (
          <div className="field">
            <label className="field-label" htmlFor={`${id}-typed`}>
              Type <code>{typedConfirm}</code> to confirm:
            </label>
            <input
              id={`${id}-typed`}
              ref={inputRef}
              type="text"
              className="modal__typed"
              placeholder={typedConfirm}
              value={typed}
              disabled={busy}
              autoComplete="off"
              spellCheck={false}
              onChange={(event) => setTyped(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') void confirm();
              }}
            />
          </div>
        ) : null}
        {error ? <p className="meta meta--danger">{error}</p> : null}
        <div className="modal__actions" style={{ marginTop: 20 }}>
          <button
            ref={confirmRef}
            type="button"
            className={danger ? 'btn btn--danger-solid' : 'btn btn--primary'}
            disabled={!canConfirm}
            onClick={() => void confirm()}
          >
            {busy ? busyLabel : confirmLabel}
          </button>
          {alternateLabel ? (
            <button type="button" className="btn" disabled={busy} onClick={() => onAlternate?.()}>
              {alternateLabel}
            </button>
          ) : null}
          {cancelLabel !== '' ? (
            <button type="button" className="btn" disabled={busy} onClick={onCancel}>
              {cancelLabel}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
