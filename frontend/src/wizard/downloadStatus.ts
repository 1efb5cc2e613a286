import type { DownloadQueueItem } from '../state/stores';
import { downloadCauseText, downloadProgressText } from '../toasts/downloadText';

/** Where one model's download stands, as a setup plan row says it. */
export function planDownloadStatus(item: DownloadQueueItem | undefined, ready: boolean): string {
  if (!item) return ready ? 'ready' : 'queued';
  const phase = item.phase;
  switch (phase.state) {
    case 'downloading':
      if (phase.waiting_for_network) return `waiting for the network, ${downloadProgressText(phase)}`;
      if (phase.fetching_again) {
        return `downloading again (a resumed file did not match its checksum), ${downloadProgressText(phase)}`;
      }
      return `downloading ${downloadProgressText(phase)}`;
    case 'retrying':
      return `retrying, attempt ${phase.attempt} of ${phase.of}`;
    case 'failed':
      return `failed: ${downloadCauseText(phase.error)}`;
    default:
      return 'queued';
  }
}
