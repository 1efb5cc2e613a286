import { useEffect, useState } from 'react';
import { openLink, type FailedLink } from '../bridge/openLink';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { LinkFailedNote } from '../controls/LinkFailedNote';
import { useNerdMode } from '../gates/featureGates';
import { API_KEY_HELP_PATH, siteUrl } from '../root/site';
import { formatBytes } from '../state/format';
import { useBuiltinModel } from '../state/stores';

export interface AiRequiredDialogProps {
  open: boolean;
  feature: string;
  onClose: () => void;
  onOpenProviders: () => void;
}

/** Opened when an AI feature is asked for while no AI provider is configured. */
export function AiRequiredDialog({ open, feature, onClose, onOpenProviders }: AiRequiredDialogProps) {
  const nerd = useNerdMode();
  const builtin = useBuiltinModel();
  const [error, setError] = useState<string | null>(null);
  const [failedLink, setFailedLink] = useState<FailedLink | null>(null);

  useEffect(() => {
    if (!open) return;
    setError(null);
    setFailedLink(null);
  }, [open]);

  if (!open) return null;
  const model = builtin?.model ?? null;
  const usable = !!model && model.capability !== 'unsupported';
  const installed = model?.installed === true;

  const useBuiltin = () => {
    setError(null);
    if (installed) {
      BackendApi.setAiProvider('local').then(onClose, (failure: unknown) => setError(errorText(failure)));
      return;
    }
    // The download is watched in the Providers section.
    BackendApi.downloadQueueEnqueue('llm', String(model?.id ?? '')).catch((failure: unknown) => setError(errorText(failure)));
    onOpenProviders();
    onClose();
  };

  return (
    <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby="ai-required-title" style={{ width: 460 }}>
        <h2 className="modal__title" id="ai-required-title">
          {feature} needs an AI provider
        </h2>
        <p>
          Tavik is local-first. AI features like summaries, analysis, and Q&amp;A run on Tavik's built-in model on this computer, or through your own API key.
        </p>
        {nerd ? null : <p className="meta">To use a cloud provider, turn on Nerd Mode in Settings → Display.</p>}
        {error !== null ? <p className="meta meta--danger">{error}</p> : null}
        <div className="modal__actions">
          {usable ? (
            <button type="button" className="btn btn--primary" onClick={useBuiltin}>
              {installed ? "Use Tavik's built-in model" : `Use Tavik's built-in model (${formatBytes(Number(model?.bytes ?? 0))} download)`}
            </button>
          ) : null}
          <button type="button" className="btn" onClick={onClose}>
            Close
          </button>
          <button
            type="button"
            className="btn"
            onClick={() => {
              onOpenProviders();
              onClose();
            }}
          >
            Open Providers
          </button>
          <button
            type="button"
            className={usable ? 'btn' : 'btn btn--primary'}
            onClick={() => openLink(siteUrl(API_KEY_HELP_PATH), 'how to get an API key', setFailedLink)}
          >
            Get an API key ↗
          </button>
        </div>
        {failedLink ? <LinkFailedNote link={failedLink} /> : null}
      </div>
    </div>
  );
}
