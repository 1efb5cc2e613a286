import { useEffect, useRef } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { useBuiltinModel, useDownloadFinished, useDownloadQueue, downloadQueueStore, type DownloadQueueItem } from '../state/stores';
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

/**
 * The failures the toasts have told, by group, kept across starts. A download whose host could
 * not be reached is tried again at every start: told once, its failure is not told again at each
 * start, and the retry is not shown while it gets no further. It is told again when it fails
 * otherwise, and the memory goes once bytes arrive (the network is back) or the download ends.
 */
const TOLD_KEY = 'tavik.downloads.toldFailures';

function readTold(): Record<string, string> {
  try {
    const told = JSON.parse(window.localStorage.getItem(TOLD_KEY) ?? '{}') as unknown;
    return told && typeof told === 'object' && !Array.isArray(told) ? (told as Record<string, string>) : {};
  } catch {
    return {};
  }
}

function writeTold(groupId: string, failure: string | null): void {
  try {
    const told = readTold();
    if (failure === null) delete told[groupId];
    else told[groupId] = failure;
    window.localStorage.setItem(TOLD_KEY, JSON.stringify(told));
  } catch {
    // Told again at the next start, no worse than that.
  }
}

// How long an attempt took, as the transfer's words say it ("after 3 ms", "timed out after 10002
// milliseconds"): it differs at every start, and the failure is the same one.
const ELAPSED = /\b\d+(?:\.\d+)?\s*(?:ms|milliseconds|seconds)\b/g;

function failureOf(item: DownloadQueueItem): string {
  return `${item.id}\u0000${(item.phase.error ?? '').replace(ELAPSED, '…')}`;
}

// How far a download has got: bytes in place, else its share.
function reach(item: DownloadQueueItem): number {
  return item.phase.received_bytes ?? item.phase.pct ?? 0;
}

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
  // The failures told before this start, and how far each retry of one stood when first seen.
  const toldBefore = useRef<Record<string, string> | null>(null);
  if (toldBefore.current === null) toldBefore.current = readTold();
  const retryFrom = useRef<Record<string, number>>({});

  useEffect(() => {
    const before = toldBefore.current ?? {};
    for (const group of GROUPS) {
      const item = queue.find((entry) => group.kinds.includes(entry.kind));
      if (!item) continue;
      const earlier = before[group.id];
      if (item.phase.state === 'failed') {
        const failure = failureOf(item);
        if (toldFailure.current[group.id] === failure) continue;
        toldFailure.current[group.id] = failure;
        delete before[group.id];
        writeTold(group.id, failure);
        // The start's retry failed as it did before: that was told already.
        if (earlier === failure) continue;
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
        if (earlier !== undefined && earlier.startsWith(`${item.id}\u0000`) && item.phase.state !== 'retrying') {
          // The start's retry of a failure told before, getting no further than the bytes it
          // first found in place: nothing new to say.
          if (item.phase.state !== 'downloading') continue;
          const from = (retryFrom.current[group.id] ??= reach(item));
          if (reach(item) <= from) continue;
        }
        if (earlier !== undefined) {
          delete before[group.id];
          writeTold(group.id, null);
        }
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
    delete (toldBefore.current ?? {})[group.id];
    writeTold(group.id, null);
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
