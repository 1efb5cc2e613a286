import { useEffect, useState } from 'react';
import { openLink } from '../bridge/openLink';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { RowMenu } from '../controls/RowMenu';
import { formatBytes } from '../state/format';
import { asrModelsStore, cancelDownload, enqueueDownload, retryDownload, useAsrModels, useDownloadQueue } from '../state/stores';
import { downloadStatusText } from '../toasts/downloadText';
import { downloadStateText, downloadWaitText, groupSpeechModels, isSpeechDownload, type SpeechModel } from './speechModels';

/** The page a licence link shows, in words: "the MIT licence", but "the NVIDIA Open Model License". */
export function licencePageName(license: string): string {
  const name = license.trim();
  return /(licen[cs]e|terms of use)$/i.test(name) ? `the ${name}` : `the ${name} licence`;
}

/** A licence name, linked through the system browser when it has an address. */
export function LicenseLink({ url, license }: { url: string | null | undefined; license: string }) {
  if (!url) return <>{license}</>;
  return (
    <a
      href={url}
      onClick={(event) => {
        event.preventDefault();
        openLink(url, licencePageName(license));
      }}
    >
      {license}
    </a>
  );
}

export function SpeechModelList({ nerd }: { nerd: boolean }) {
  const models = useAsrModels() as SpeechModel[] | null;
  const queue = useDownloadQueue();
  const [error, setError] = useState('');
  const [busyId, setBusyId] = useState<string | null>(null);

  useEffect(() => {
    asrModelsStore.refresh().catch((failure: unknown) => setError(errorText(failure)));
  }, []);

  if (!models) {
    return error ? <p className="meta meta--danger">{error}</p> : <p className="meta">Loading models…</p>;
  }

  const active = queue.find(isSpeechDownload);
  const activeFailed = active?.phase.state === 'failed';
  const busy = busyId !== null || (active !== undefined && !activeFailed);
  const status = error || downloadStatusText(active);
  const danger = error !== '' || activeFailed;
  // While a download runs the other buttons wait; they say so, and what would free them. With
  // no other model to download or enable on the page there is nothing that waits to speak of.
  const downloadingModel = active && !activeFailed ? models.find((model) => model.id === active.id) : undefined;
  const groups = groupSpeechModels(models, nerd);
  const othersWait = groups.some((group) => group.models.some((model) => model.id !== active?.id && (!model.installed || !model.active)));
  const waitText =
    active && !activeFailed && othersWait ? downloadWaitText(active, downloadingModel?.display ?? active.id) : undefined;

  async function run(id: string, work: () => Promise<unknown>) {
    setBusyId(id);
    setError('');
    try {
      await work();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusyId(null);
    }
  }

  async function remove(model: SpeechModel) {
    const yes = await askConfirm({
      title: `Delete ${model.display}?`,
      body: model.bundled_floor
        ? 'Removes the downloaded copy; the built-in copy stays available.'
        : model.active
          ? 'Removes the downloaded model; transcription falls back to the default. You can re-download it later.'
          : 'Removes the downloaded model. You can re-download it later.',
      confirmLabel: 'Delete',
      danger: true,
    });
    if (yes) await run(model.id, () => BackendApi.deleteAsrModel(model.id));
  }

  return (
    <div className="asr-models">
      {status ? <p className={danger ? 'meta meta--danger' : 'meta'}>{status}</p> : null}
      {waitText ? <p className="meta asr-models__wait">{waitText}</p> : null}
      {groups.map((group, index) => (
        <div key={group.engine || `engine-${index}`}>
          <h3 className="model-group-h">{group.heading}</h3>
          {group.models.map((model) => {
            const downloading = active?.id === model.id && !activeFailed;
            const failed = active?.id === model.id && activeFailed;
            return (
              <div key={model.id} className={model.active ? 'asr-model is-on' : 'asr-model'} data-model={model.id}>
                <div className="asr-model__main">
                  <div className="mono asr-model__name">{model.display}</div>
                  <div className="meta">
                    {model.multilingual ? 'multilingual' : 'English'}
                    {model.bytes > 0 ? ` · ${formatBytes(model.bytes)}` : ''} ·{' '}
                    <LicenseLink url={model.license_url} license={model.license} />
                  </div>
                  {/* Under the name and licence, so a long status wraps there and squeezes neither. */}
                  {downloading && active ? <div className="meta asr-model__status">{downloadStateText(active)}</div> : null}
                </div>
                {model.active ? <span className="meta--success asr-model__active">● Enabled</span> : null}
                {model.bundled_floor ? <span className="meta">Built in</span> : null}
                {downloading && active ? (
                  model.engine !== 'speechanalyzer' ? (
                    <button type="button" className="btn" onClick={() => void cancelDownload(model.id)}>
                      Cancel
                    </button>
                  ) : null
                ) : model.installed ? (
                  <>
                    {!model.active ? (
                      <button
                        type="button"
                        className="btn"
                        disabled={busy}
                        title={waitText}
                        onClick={() => void run(model.id, () => BackendApi.setActiveAsrModel(model.id))}
                      >
                        Enable
                      </button>
                    ) : null}
                    {model.profile_copy ? (
                      <RowMenu
                        label={`Actions for ${model.display}`}
                        disabled={busy}
                        items={[{ label: 'Delete', danger: true, onSelect: () => void remove(model) }]}
                      />
                    ) : null}
                  </>
                ) : failed ? (
                  <>
                    <button type="button" className="btn" onClick={() => void retryDownload(model.id)}>
                      Retry download
                    </button>
                    <button type="button" className="btn" onClick={() => void cancelDownload(model.id)}>
                      Cancel
                    </button>
                  </>
                ) : (
                  <button
                    type="button"
                    className="btn"
                    disabled={busy}
                    title={waitText}
                    onClick={() => void enqueueDownload(model.engine === 'speechanalyzer' ? 'sa-assets' : 'asr', model.id)}
                  >
                    Download
                  </button>
                )}
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}
