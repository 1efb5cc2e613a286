import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { builtinModelStore } from '../state/stores';
import { providerLabel } from '../state/format';
import { errorText } from '../bridge/errorText';
import { Select } from '../controls/Select';
import { Field } from '../layout/Field';
import {
  CONTEXT_PROVIDERS,
  contextTokensToSend,
  defaultsOf,
  isProviderConfigured,
  pickListedModel,
  type ProviderRow,
} from './providerRules';

export interface ProviderCardProps {
  row: ProviderRow;
  onSaved: (id: string) => void;
  isCurrent: boolean;
  onEnable?: () => void;
}

type Step = 'closed' | 'key' | 'model';

const LIST_HINT = "(check the API key and base URL; for local servers make sure it's running)";

/**
 * One provider: its stored configuration, and a two-step editor that tests a key and base URL by
 * listing models before saving. A typed key lives only while the editor is open: save, cancel
 * and close all forget it, and it is never put into an error line.
 */
export function ProviderCard({ row, onSaved, isCurrent, onEnable }: ProviderCardProps) {
  const id = row.name;
  // Shown by the name the provider choice uses; the id stays in the requests and element ids.
  const label = providerLabel(id);
  const defaults = defaultsOf(id);
  const configured = isProviderConfigured(row);
  const [step, setStep] = useState<Step>('closed');
  const [key, setKey] = useState('');
  const [baseUrl, setBaseUrl] = useState(row.base_url ?? '');
  const [models, setModels] = useState<string[]>([]);
  const [model, setModel] = useState(row.model ?? '');
  const [context, setContext] = useState(row.context_tokens ? String(row.context_tokens) : '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const reset = () => {
    setKey('');
    setBaseUrl(row.base_url ?? '');
    setModel(row.model ?? '');
    setContext(row.context_tokens ? String(row.context_tokens) : '');
    setModels([]);
    setError('');
  };
  const close = () => {
    reset();
    setStep('closed');
  };
  // A failure that quotes the typed key back never shows it.
  const safeError = (failure: unknown) => {
    const text = errorText(failure);
    return key !== '' ? text.split(key).join('••••') : text;
  };

  async function test() {
    setBusy(true);
    setError('');
    try {
      const listed: string[] = (await BackendApi.listProviderModels(id, key, baseUrl)) ?? [];
      setModels(listed);
      const chosen = pickListedModel(listed, row.model);
      setModel(chosen);
      setStep('model');
      if (id === 'lm_studio' && context === '' && chosen !== '') {
        BackendApi.probeContextLength(id, baseUrl, chosen).then(
          (n: number | null) => {
            if (typeof n === 'number' && n > 0) setContext(String(n));
          },
          () => {},
        );
      }
    } catch (failure) {
      setError(`${safeError(failure)}\n${LIST_HINT}`);
    } finally {
      setBusy(false);
    }
  }

  async function save(clearKey: boolean) {
    setBusy(true);
    setError('');
    try {
      await BackendApi.setProvider(
        id,
        clearKey
          ? { api_key: '', model: row.model, base_url: row.base_url, context_tokens: null }
          : {
              api_key: key === '' ? null : key,
              model: model === '' ? null : model,
              base_url: baseUrl === '' ? null : baseUrl,
              context_tokens: contextTokensToSend(id, context),
            },
      );
      // A key or address decides whether the provider is usable: the AI gates read it again.
      builtinModelStore.refresh().catch(() => {});
      close();
      onSaved(id);
    } catch (failure) {
      setError(safeError(failure));
    } finally {
      setBusy(false);
    }
  }

  const meta = [
    row.model ? `model: ${row.model}` : `default model: ${defaults.model}`,
    row.base_url ?? defaults.baseUrl,
    row.context_tokens ? `ctx ${row.context_tokens}` : null,
  ]
    .filter(Boolean)
    .join(' · ');

  const closed = (
    <div className="list-row list-row--stack">
      <div className="list-row__main">
        <div className="list-row__name">
          {configured ? (
            <span className="list-row__on" aria-label="configured" title="configured">
              ✓
            </span>
          ) : null}
          {label}
          {!defaults.needsKey ? <span className="meta list-row__aside">· keyless</span> : null}
        </div>
        <div className="meta">{meta}</div>
      </div>
      <div className="list-row__actions">
        {onEnable && configured ? (
          isCurrent ? (
            <span className="meta--success asr-model__active">● Enabled</span>
          ) : (
            <button type="button" className="btn" onClick={onEnable}>
              Enable
            </button>
          )
        ) : null}
        <button
          type="button"
          className="btn"
          aria-label={`${configured ? 'Edit' : 'Configure'} ${label}`}
          onClick={() => {
            reset();
            setStep('key');
          }}
        >
          {configured ? 'Edit' : 'Configure'}
        </button>
      </div>
    </div>
  );
  if (step === 'closed') return closed;

  const errorLine = error ? (
    <p className="meta meta--danger" style={{ whiteSpace: 'pre-line' }}>
      {error}
    </p>
  ) : null;

  if (step === 'key') {
    const keyId = `provider-key-${id}`;
    const urlId = `provider-url-${id}`;
    return (
      <div className="editor-card">
        <div className="editor-card__title">{label} — step 1 of 2</div>
        {defaults.needsKey ? (
          <Field label={row.has_key ? 'API key (leave blank to use the stored key)' : 'API key'} htmlFor={keyId}>
            <input
              id={keyId}
              className="input field__control"
              type="password"
              autoComplete="off"
              placeholder={row.has_key ? '•••••••• (using stored key)' : 'paste key here'}
              value={key}
              onChange={(e) => setKey(e.target.value)}
            />
          </Field>
        ) : null}
        <Field label={`Base URL (default: ${defaults.baseUrl ?? '—'})`} htmlFor={urlId}>
          <input
            id={urlId}
            className="input field__control"
            type="text"
            placeholder={defaults.baseUrl ?? ''}
            value={baseUrl}
            onChange={(e) => setBaseUrl(e.target.value)}
          />
        </Field>
        {!defaults.needsKey ? (
          <p className="meta">
            {label} is keyless: Tavik lists models at <code>{'{base}'}/v1/models</code> and probes{' '}
            <code>{'{base}'}/v1/chat/completions</code> to confirm that summaries will work. Enter the local server's
            OpenAI-compatible base (for example <code>http://127.0.0.1:1234/v1</code>), not its REST API under{' '}
            <code>/api/v1</code>. No credentials are stored.
          </p>
        ) : null}
        <div className="btn-row">
          <button
            type="button"
            className="btn btn--primary"
            disabled={busy || (defaults.needsKey && !row.has_key && key === '')}
            onClick={() => void test()}
          >
            {busy ? 'Testing…' : defaults.needsKey ? 'Test key & list models →' : 'Test connection & list models →'}
          </button>
          {defaults.needsKey && row.has_key ? (
            <button type="button" className="btn btn--danger" disabled={busy} onClick={() => void save(true)}>
              Clear key
            </button>
          ) : null}
          <button type="button" className="btn" onClick={close}>
            Cancel
          </button>
        </div>
        {errorLine}
      </div>
    );
  }

  const listed = models.includes(model);
  return (
    <div className="editor-card">
      <div className="editor-card__title">{label} — step 2 of 2</div>
      <Field label={`Model (${models.length} available)`}>
        {models.length > 0 ? (
          <>
            <Select
              className="set-select"
              ariaLabel="Model"
              value={model}
              options={[
                ...models.map((m) => ({ value: m, label: m })),
                ...(!listed && model !== '' ? [{ value: model, label: `${model} (custom)` }] : []),
              ]}
              onChange={setModel}
            />
            <input
              className="input field__control"
              type="text"
              aria-label="Custom model name"
              placeholder="…or type a custom model name"
              value={listed ? '' : model}
              onChange={(e) => setModel(e.target.value === '' ? pickListedModel(models, row.model) : e.target.value)}
            />
          </>
        ) : (
          <input
            className="input field__control"
            type="text"
            aria-label="Model"
            placeholder={defaults.model}
            value={model}
            onChange={(e) => setModel(e.target.value)}
          />
        )}
      </Field>
      {CONTEXT_PROVIDERS.includes(id) ? (
        <Field label="Context length (tokens)" htmlFor={`provider-ctx-${id}`}>
          <input
            id={`provider-ctx-${id}`}
            className="input field__control"
            type="number"
            min={1}
            step={1}
            inputMode="numeric"
            placeholder="4096"
            value={context}
            onChange={(e) => setContext(e.target.value.replace(/[^0-9]/g, ''))}
          />
        </Field>
      ) : null}
      <div className="btn-row">
        <button type="button" className="btn btn--primary" disabled={busy} onClick={() => void save(false)}>
          {busy ? 'Saving…' : 'Save'}
        </button>
        <button
          type="button"
          className="btn"
          onClick={() => {
            setError('');
            setStep('key');
          }}
        >
          ← Back
        </button>
        <button type="button" className="btn" onClick={close}>
          Cancel
        </button>
      </div>
      {errorLine}
    </div>
  );
}
