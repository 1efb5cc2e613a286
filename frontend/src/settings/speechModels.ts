import type { DownloadQueueItem } from '../state/stores';
import { downloadingText, downloadProgressText } from '../toasts/downloadText';

export interface SpeechModel {
  id: string;
  engine: string;
  display: string;
  multilingual: boolean;
  bytes: number;
  license: string;
  license_url: string | null;
  active: boolean;
  installed: boolean;
  bundled_floor: boolean;
  profile_copy: boolean;
}

export const ENGINE_HEADINGS: Record<string, string> = {
  speechanalyzer: 'Apple Speech — built into macOS',
  nemotron: 'Nemotron — fast on-device English',
  whisper: 'Whisper — multilingual, larger models available',
};
const ENGINE_ORDER = ['speechanalyzer', 'nemotron', 'whisper'];

export interface ModelGroup {
  engine: string;
  heading: string;
  models: SpeechModel[];
}

/**
 * Models by engine in display order. Whisper only in Nerd Mode, while one of its models is active,
 * or when no other engine offers a model (a build that cannot get the streaming recogniser).
 */
export function groupSpeechModels(models: SpeechModel[], nerd: boolean): ModelGroup[] {
  const engines: string[] = [];
  for (const model of models) if (!engines.includes(model.engine)) engines.push(model.engine);
  const ordered = [
    ...ENGINE_ORDER.filter((engine) => engines.includes(engine)),
    ...engines.filter((engine) => !ENGINE_ORDER.includes(engine)),
  ];
  return ordered
    .map((engine) => ({
      engine,
      heading: Object.prototype.hasOwnProperty.call(ENGINE_HEADINGS, engine) ? ENGINE_HEADINGS[engine] : engine,
      models: models.filter((model) => model.engine === engine),
    }))
    .filter(
      (group, _index, groups) =>
        group.engine !== 'whisper' ||
        nerd ||
        group.models.some((model) => model.active) ||
        groups.every((other) => other.engine === 'whisper'),
    );
}

/** The state text of a download that has not failed. */
export function downloadStateText(item: DownloadQueueItem): string {
  const phase = item.phase;
  if (phase.state === 'queued') return 'Queued';
  if (phase.state === 'retrying') return `Retrying ${phase.attempt ?? 0} of ${phase.of ?? 0}`;
  if (item.indeterminate) return 'downloading…';
  if (phase.waiting_for_network || phase.fetching_again) return downloadingText(phase);
  if ((phase.pct ?? 0) <= 0 && (phase.received_bytes ?? 0) <= 0) return 'downloading…';
  return downloadProgressText(phase);
}

/**
 * Why the list's other buttons wait while a download is under way (one download runs at a time):
 * which model it is, how far it got, and that cancelling it frees them.
 */
export function downloadWaitText(item: DownloadQueueItem, display: string): string {
  const state = downloadStateText(item);
  return `Waiting for the download of ${display} (${state.charAt(0).toLowerCase()}${state.slice(1)}) — one model downloads at a time. Cancel it to download or enable another.`;
}

export function isSpeechDownload(item: DownloadQueueItem): boolean {
  return item.kind === 'asr' || item.kind === 'sa-assets';
}
