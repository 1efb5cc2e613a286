import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { RowMenu } from '../controls/RowMenu';
import { formatBytes } from '../state/format';
import { cancelDownload, enqueueDownload, retryDownload, useBuiltinModel, useDownloadQueue } from '../state/stores';
import { downloadStatusText } from '../toasts/downloadText';
import { downloadStateText } from './speechModels';
import { LicenseLink } from './SpeechModelList';

interface BuiltinModel {
  id: string;
  display: string;
  capability_line: string;
  bytes: number;
  license: string;
  license_url: string | null;
  installed: boolean;
  warming: boolean;
  warm_failed: string | null;
  capability: string;
  partial_bytes: number;
}

export function BuiltinModelRow({ isCurrent, onEnable }: { isCurrent: boolean; onEnable: () => void }) {
  const status = useBuiltinModel();
  const queue = useDownloadQueue();
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState('');
  const model = (status?.model ?? null) as BuiltinModel | null;
  if (!model) return <p className="meta">Loading…</p>;

  const item = queue.find((q) => q.kind === 'llm');
  const failed = item?.phase.state === 'failed';
  const downloading = item !== undefined && !failed;
  const busy = deleting || downloading || model.warming;
  const warmFailure =
    model.installed && !model.warming && model.warm_failed
      ? `The model downloaded, but would not start on this computer. ${isCurrent ? 'Delete it to free the space.' : 'Try Enable again, or delete it.'}`
      : null;
  const message = error || downloadStatusText(item) || warmFailure;
  const danger = error !== '' || failed || (message !== null && message === warmFailure);
  const unsupported = model.capability === 'unsupported';

  async function remove(title: string, body: string, confirmLabel: string) {
    if (!(await askConfirm({ title, body, confirmLabel, danger: true }))) return;
    setError('');
    setDeleting(true);
    try {
      await BackendApi.builtinModelDelete();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setDeleting(false);
    }
  }
  const act = (work: () => Promise<unknown>) => {
    setError('');
    work().catch((failure: unknown) => setError(errorText(failure)));
  };

  return (
    <div className="builtin-model">
      {message ? <p className={danger ? 'meta meta--danger' : 'meta'}>{message}</p> : null}
      <h3 className="model-group-h">On this computer — Tavik's built-in model</h3>
      <div className={model.installed ? 'asr-model is-on' : 'asr-model'}>
        <div className="asr-model__main">
          <div className="asr-model__name">{model.display}</div>
          <div className="meta">
            {model.capability_line} · {formatBytes(model.bytes)} ·{' '}
            <LicenseLink url={model.license_url} license={model.license} />
          </div>
        </div>
        {model.installed && isCurrent ? <span className="meta--success asr-model__active">● Enabled</span> : null}
        {downloading || model.warming ? (
          <>
            <span className="meta">{downloading && item ? downloadStateText(item) : 'Warming up…'}</span>
            <button type="button" className="btn" onClick={() => act(() => cancelDownload(model.id))}>
              Cancel
            </button>
          </>
        ) : model.installed ? (
          <>
            {!isCurrent && !unsupported ? (
              <button type="button" className="btn" disabled={busy} onClick={onEnable}>
                Enable
              </button>
            ) : null}
            <RowMenu
              label={`Actions for ${model.display}`}
              items={[
                {
                  label: 'Delete',
                  danger: true,
                  onSelect: () =>
                    void remove(
                      `Delete ${model.display}?`,
                      `Removes the downloaded model (${formatBytes(model.bytes)}). Summaries need another provider until it is downloaded again.`,
                      'Delete',
                    ),
                },
              ]}
            />
          </>
        ) : (
          <>
            {model.partial_bytes > 0 ? (
              <RowMenu
                label={`Actions for the stopped download of ${model.display}`}
                items={[
                  {
                    label: `Remove partial download (${formatBytes(model.partial_bytes)})`,
                    danger: true,
                    onSelect: () =>
                      void remove(
                        `Remove the partial download of ${model.display}?`,
                        `Frees the ${formatBytes(model.partial_bytes)} a stopped download left on disk. Downloading again starts over.`,
                        'Remove',
                      ),
                  },
                ]}
              />
            ) : null}
            {!unsupported ? (
              failed ? (
                <>
                  <button type="button" className="btn" onClick={() => act(() => retryDownload(model.id))}>
                    Retry download
                  </button>
                  <button type="button" className="btn" onClick={() => act(() => cancelDownload(model.id))}>
                    Cancel
                  </button>
                </>
              ) : (
                <button type="button" className="btn" onClick={() => act(() => enqueueDownload('llm', model.id))}>
                  Download
                </button>
              )
            ) : null}
          </>
        )}
      </div>
    </div>
  );
}
