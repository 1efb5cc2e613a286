import { useId, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { Field } from '../layout/Field';
import { ErrorLine } from '../layout/MessageLines';
import { authOf, keepNote, type AuthChoice, type Destination } from './integrationRules';
import { useUnsavedGuard } from './useUnsavedGuard';

export interface DestinationEditorProps {
  /** The listed destination being edited, or none for a new one. */
  destination: Destination | null;
  onSaved: () => void;
  onCancel: () => void;
}

const AUTH_CHOICES: { value: AuthChoice; label: string }[] = [
  { value: 'keep', label: ' keep current' },
  { value: 'none', label: ' none' },
  { value: 'header', label: ' custom header' },
  { value: 'bearer', label: ' bearer token' },
];

export function DestinationEditor({ destination, onSaved, onCancel }: DestinationEditorProps) {
  const id = useId();
  const editing = destination !== null;
  const start = {
    name: destination?.name ?? '',
    url: destination?.webhook_url ?? '',
    enabled: destination?.enabled ?? true,
    summary: destination?.payloads.summary ?? true,
    notes: destination?.payloads.notes ?? false,
    transcript: destination?.payloads.transcript ?? false,
    auth: (editing ? 'keep' : 'none') as AuthChoice,
    headerName: destination?.auth_header_name ?? '',
  };
  const [name, setName] = useState(start.name);
  const [url, setUrl] = useState(start.url);
  const [enabled, setEnabled] = useState(start.enabled);
  const [payloads, setPayloads] = useState({ summary: start.summary, notes: start.notes, transcript: start.transcript });
  const [auth, setAuth] = useState<AuthChoice>(start.auth);
  const [headerName, setHeaderName] = useState(start.headerName);
  // Secrets live only here, while the editor is open; they are never read back from the vault.
  const [headerValue, setHeaderValue] = useState('');
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const dirty =
    name !== start.name ||
    url !== start.url ||
    enabled !== start.enabled ||
    payloads.summary !== start.summary ||
    payloads.notes !== start.notes ||
    payloads.transcript !== start.transcript ||
    auth !== start.auth ||
    headerName !== start.headerName ||
    headerValue !== '' ||
    token !== '';
  useUnsavedGuard(dirty && !busy, 'This destination has unsaved edits.');

  async function save() {
    setBusy(true);
    setError('');
    try {
      await BackendApi.upsertIntegration({
        id: destination?.id ?? null,
        name,
        enabled,
        webhook_url: url,
        auth: authOf(auth, headerName, headerValue, token),
        payloads,
      });
      onSaved();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  }

  const note = editing && auth === 'keep' ? keepNote(destination) : null;
  const choices = AUTH_CHOICES.filter((choice) => editing || choice.value !== 'keep');

  return (
    <div className="editor-card destination-editor">
      <div className="editor-card__title">{editing ? `Edit “${destination.name}”` : 'New destination'}</div>
      <Field label="Name" htmlFor={`${id}-name`}>
        <input
          id={`${id}-name`}
          type="text"
          placeholder="e.g. Zapier — meeting notes"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </Field>
      <Field
        label={
          <>
            Webhook URL{' '}
            <span className="meta">(https://…, or http://localhost for a local n8n)</span>
          </>
        }
        htmlFor={`${id}-url`}
      >
        <input
          id={`${id}-url`}
          type="url"
          placeholder="https://hooks.zapier.com/hooks/catch/123456/abcdef/"
          value={url}
          onChange={(e) => setUrl(e.target.value)}
        />
      </Field>
      <fieldset className="field destination-editor__auth">
        <legend className="field-label">Auth</legend>
        {choices.map((choice) => (
          <label key={choice.value} className="check-label">
            <input
              type="radio"
              name={`${id}-auth`}
              checked={auth === choice.value}
              onChange={() => setAuth(choice.value)}
            />
            {choice.label}
          </label>
        ))}
        {auth === 'header' ? (
          <div className="btn-row">
            <input
              type="text"
              aria-label="Header name"
              placeholder="Header name (e.g. X-API-Key)"
              value={headerName}
              onChange={(e) => setHeaderName(e.target.value)}
            />
            <input
              type="password"
              aria-label="Header value"
              placeholder="Header value"
              autoComplete="off"
              value={headerValue}
              onChange={(e) => setHeaderValue(e.target.value)}
            />
          </div>
        ) : null}
        {auth === 'bearer' ? (
          <input
            type="password"
            aria-label="Bearer token"
            placeholder="Bearer token"
            autoComplete="off"
            value={token}
            onChange={(e) => setToken(e.target.value)}
          />
        ) : null}
        {note ? <p className="meta">{note}</p> : null}
      </fieldset>
      <fieldset className="field">
        <legend className="field-label">Include in the payload</legend>
        {(['summary', 'notes', 'transcript'] as const).map((part) => (
          <label key={part} className="check-label">
            <input
              type="checkbox"
              checked={payloads[part]}
              onChange={(e) => setPayloads((was) => ({ ...was, [part]: e.target.checked }))}
            />
            {` ${part}`}
          </label>
        ))}
      </fieldset>
      <label className="check-label">
        <input type="checkbox" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} />
        {' enabled (appears in “Send to…” on a meeting)'}
      </label>
      <div className="btn-row">
        <button
          type="button"
          className="btn btn--primary"
          disabled={busy || name.trim() === '' || url.trim() === ''}
          onClick={() => void save()}
        >
          {busy ? 'Saving…' : 'Save'}
        </button>
        <button type="button" className="btn" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
      </div>
      <ErrorLine>{error}</ErrorLine>
    </div>
  );
}
