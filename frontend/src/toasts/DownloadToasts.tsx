import { useEffect, useRef } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { useBuiltinModel, useDownloadFinished, useDownloadQueue, downloadQueueStore } from '../state/stores';
import { downloadPhaseText } from './downloadText';
import { dismissToast, showToast } from './toastStore';

interface DownloadGroup {
  id: 'download-llm' | 'download-asr';
  kinds: string[];
  title: string;
  ready: string;
  /** The title once the download has stopped on a failure: it is no longer downloading. */
  failed: string;
}

const LLM_GROUP: DownloadGroup = {
  id: 'download-llm',
  kinds: ['llm'],
  title: 'Downloading Tavik’s AI model',
  ready: 'Tavik’s AI model is ready',
  failed: 'Tavik’s AI model did not download',
};
const ASR_GROUP: DownloadGroup = {
  id: 'download-asr',
  kinds: ['asr', 'sa-assets'],
  title: 'Downloading speech model',
  ready: 'Speech model is ready',
  failed: 'Speech model did not download',
};
const GROUPS = [LLM_GROUP, ASR_GROUP];
const READY_MS = 6000;
/**
 * A failed download's toast goes once read: the failure stays told, with its Retry, where the
 * model is chosen (Settings → Providers), and a toast that stayed would lie over every page for
 * the rest of the session. The same failure is not shown again; a new one is.
 */
const FAILED_MS = 10000;

function groupOf(kind: string): DownloadGroup | undefined {
  return GROUPS.find((group) => group.kinds.includes(kind));
}

function showReady(group: DownloadGroup): void {
  showToast({ id: group.id, severity: 'done', title: group.ready, autoDismissMs: READY_MS });
}

/** Keeps the two download toasts in step with the queue and the built-in model; draws nothing. */
export function DownloadToasts() {
  const queue = useDownloadQueue();
  const builtin = useBuiltinModel();
  const builtinRef = useRef(builtin);
  builtinRef.current = builtin;
  // A finished language-model download waits for the model to be made ready before it says so.
  const readyPending = useRef(false);
  const wasWarming = useRef(false);
  // The failure each group's toast has told: the item and its error.
  const toldFailure = useRef<Record<string, string>>({});

  useEffect(() => {
    for (const group of GROUPS) {
      const item = queue.find((entry) => group.kinds.includes(entry.kind));
      if (!item) continue;
      if (item.phase.state === 'failed') {
        const failure = `${item.id}\u0000${item.phase.error ?? ''}`;
        if (toldFailure.current[group.id] === failure) continue;
        toldFailure.current[group.id] = failure;
        showToast({
          id: group.id,
          severity: 'error',
          title: group.failed,
          body: downloadPhaseText(item),
          actions: [{ label: 'Retry', onClick: () => void BackendApi.downloadQueueRetry(item.id).catch(() => {}) }],
          autoDismissMs: FAILED_MS,
        });
      } else {
        delete toldFailure.current[group.id];
        const known = item.phase.state === 'downloading' && !item.indeterminate && typeof item.phase.pct === 'number';
        showToast({
          id: group.id,
          severity: 'working',
          title: group.title,
          body: downloadPhaseText(item),
          progress: known ? item.phase.pct : undefined,
        });
      }
    }
  }, [queue]);

  useDownloadFinished((finished) => {
    const group = groupOf(finished.kind);
    if (!group) return;
    if (finished.outcome === 'failed') {
      const item = downloadQueueStore.get().find((entry) => entry.id === finished.id);
      console.warn(`download ${finished.id} failed`, item?.phase.error);
      return;
    }
    if (finished.outcome === 'cancelled') {
      if (group === LLM_GROUP) readyPending.current = false;
      dismissToast(group.id, false);
      return;
    }
    if (group === ASR_GROUP) {
      showReady(group);
      return;
    }
    const model = builtinRef.current?.model;
    if (model?.installed && !model.warming) showReady(group);
    else readyPending.current = true;
  });

  useEffect(() => {
    const model = builtin?.model;
    const warming = model?.warming === true;
    if (warming) {
      readyPending.current = true;
      showToast({ id: LLM_GROUP.id, severity: 'working', title: LLM_GROUP.title, body: 'Getting it ready…' });
    } else if (wasWarming.current && readyPending.current && builtin) {
      readyPending.current = false;
      if (model?.installed) showReady(LLM_GROUP);
      else dismissToast(LLM_GROUP.id, false);
    }
    wasWarming.current = warming;
  }, [builtin]);

  return null;
}
