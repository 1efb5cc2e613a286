import type { DownloadQueueItem } from '../state/stores';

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
    /timed out|timeout|connection|no route|unreachable|failed to lookup address|\bdns\b|error sending request|error status|\b(?:502|503|504)\b/,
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

/** The one line a toast shows for the state of a queue item. */
export function downloadPhaseText(item: DownloadQueueItem): string {
  const phase = item.phase;
  switch (phase.state) {
    case 'queued':
      return 'Waiting to start';
    case 'downloading':
      if (item.indeterminate) return 'Downloading…';
      return `${Math.round((phase.pct ?? 0) * 100)}%`;
    case 'retrying':
      return `Trying again — attempt ${phase.attempt} of ${phase.of}. ${describeDownloadError(phase.error).cause}.`;
    case 'failed': {
      const { cause, advice } = describeDownloadError(phase.error);
      return `${cause}. ${advice}`;
    }
    default:
      return '';
  }
}

/** One line for a settings row about a download, or null when there is nothing to say. */
export function downloadStatusText(item: DownloadQueueItem | null | undefined): string | null {
  if (!item) return null;
  if (item.phase.state === 'failed') {
    const { cause, advice } = describeDownloadError(item.phase.error);
    return `${cause}. ${advice}`;
  }
  if (item.phase.state === 'retrying') {
    return `Attempt ${(item.phase.attempt ?? 1) - 1} failed: ${describeDownloadError(item.phase.error).cause}.`;
  }
  return null;
}
