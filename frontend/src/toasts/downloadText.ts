import { formatBytes } from '../state/format';
import type { DownloadPhase, DownloadQueueItem } from '../state/stores';

export interface DownloadErrorText {
  cause: string;
  advice: string;
}

const AGAIN_ELSEWHERE = 'Tavik discarded it. Try again on a different network.';

// Tested in order against the lower-cased error; the first match wins.
const DOWNLOAD_ERRORS: [RegExp, DownloadErrorText][] = [
  [
    /no space|not enough space|disk full|quota/,
    { cause: 'There is not enough free space for this model', advice: 'Free up some space, then try again.' },
  ],
  [
    /permission denied|access is denied|read-only|not permitted/,
    { cause: 'Tavik could not write to its models folder', advice: 'Check the folder’s permissions, then try again.' },
  ],
  [/worker missing/, { cause: 'Tavik’s model engine is missing from this install', advice: 'Reinstall Tavik.' }],
  [
    /sha256 mismatch/,
    { cause: 'The downloaded file did not match the checksum Tavik has for it', advice: AGAIN_ELSEWHERE },
  ],
  [/size mismatch/, { cause: 'The download server sent a larger file than Tavik expects', advice: AGAIN_ELSEWHERE }],
  [
    /timed out|timeout|connection|no route|unreachable|failed to lookup address|\bdns\b|could not resolve|couldn't resolve|name resolution|failed to connect|error sending request|error status|\b(?:502|503|504)\b/,
    { cause: 'Tavik could not reach the download server', advice: 'Check your internet connection, then try again.' },
  ],
];

const FALLBACK: DownloadErrorText = { cause: 'The download did not finish', advice: 'Try again.' };

export function describeDownloadError(error: string | null | undefined): DownloadErrorText {
  const text = String(error ?? '').toLowerCase();
  for (const [pattern, description] of DOWNLOAD_ERRORS) {
    if (pattern.test(text)) return description;
  }
  return FALLBACK;
}

const DETAIL_LIMIT = 160;

/**
 * What the host or the system said, in its own words, when the cause alone would hide it: the
 * client's reason for a request that got no answer ("Could not resolve host: …"), the status a
 * server answered with, or, for a failure without a known cause, the error itself. Null when the
 * cause says it all (a checksum or size mismatch, a full disk).
 */
export function downloadErrorDetail(error: string | null | undefined): string | null {
  const text = String(error ?? '')
    .trim()
    .replace(/^(?:[a-z]+: )?download model: /i, '');
  const unanswered = /^GET \S+?: (.+)$/.exec(text);
  if (unanswered) return shorten(unanswered[1]);
  const status = /^GET \S+ returned (?:an error status: HTTP status \w+ error \((\d{3}[^)]*)\)|(\d{3}[^;]*))/.exec(text);
  if (status) return `the server answered ${status[1] ?? status[2]}`;
  if (text !== '' && describeDownloadError(error) === FALLBACK) return shorten(text);
  return null;
}

function shorten(text: string): string {
  return text.length <= DETAIL_LIMIT ? text : `${text.slice(0, DETAIL_LIMIT - 1)}…`;
}

/** The cause of a failed download with the host's own words in brackets, when they add anything. */
export function downloadCauseText(error: string | null | undefined): string {
  const detail = downloadErrorDetail(error);
  const { cause } = describeDownloadError(error);
  return detail ? `${cause} (${detail})` : cause;
}

/**
 * How far a download has come: the percentage and, once bytes have arrived, how many of how many,
 * so that a slow download is seen to move where the percentage does not.
 */
export function downloadProgressText(phase: DownloadPhase): string {
  const pct = `${Math.round((phase.pct ?? 0) * 100)}%`;
  const received = phase.received_bytes ?? 0;
  if (received <= 0) return pct;
  const total = phase.total_bytes ? ` of ${formatBytes(phase.total_bytes)}` : '';
  return `${pct} · ${formatBytes(received)}${total}`;
}

/** A download whose transfer has heard nothing for a while, with how far it came. */
export function waitingForNetworkText(phase: DownloadPhase): string {
  return `Waiting for the network — ${downloadProgressText(phase)}`;
}

/** What a resumed file that failed its checksum is doing: it comes again from its first byte. */
export const FETCHING_AGAIN_TEXT = 'A resumed file did not match its checksum; fetching it again';

/**
 * How far a download under way has come, and why it waits or starts a file over: progress that
 * falls back is said to, not left to be read as a fault.
 */
export function downloadingText(phase: DownloadPhase): string {
  if (phase.waiting_for_network) return waitingForNetworkText(phase);
  if (phase.fetching_again) return `${FETCHING_AGAIN_TEXT} — ${downloadProgressText(phase)}`;
  return downloadProgressText(phase);
}

/** The one line a toast shows for the state of a queue item. */
export function downloadPhaseText(item: DownloadQueueItem): string {
  const phase = item.phase;
  switch (phase.state) {
    case 'queued':
      return 'Waiting to start';
    case 'downloading':
      if (item.indeterminate) return 'Downloading…';
      return downloadingText(phase);
    case 'retrying':
      return `Trying again — attempt ${phase.attempt} of ${phase.of}. ${downloadCauseText(phase.error)}.`;
    case 'failed':
      return `${downloadCauseText(phase.error)}. ${describeDownloadError(phase.error).advice}`;
    default:
      return '';
  }
}

/** One line for a settings row about a download, or null when there is nothing to say. */
export function downloadStatusText(item: DownloadQueueItem | null | undefined): string | null {
  if (!item) return null;
  if (item.phase.state === 'failed') {
    return `${downloadCauseText(item.phase.error)}. ${describeDownloadError(item.phase.error).advice}`;
  }
  if (item.phase.state === 'retrying') {
    return `Attempt ${(item.phase.attempt ?? 1) - 1} failed: ${downloadCauseText(item.phase.error)}.`;
  }
  return null;
}
