import { errorText } from '../bridge/errorText';
import { CHANGELOG_PATH, siteUrl } from '../root/site';

export const SOURCE_REPOSITORY_URL = 'https://github.com/tavik-app/tavik';
export const LICENSES_PATH = '/licenses';

/** The changelog, at the release's anchor when the version starts with three numbers. */
export function releaseNotesUrl(version: string): string {
  const match = /^v?(\d+)\.(\d+)\.(\d+)/.exec(version.trim());
  const page = siteUrl(CHANGELOG_PATH);
  return match ? `${page}#${match[1]}.${match[2]}.${match[3]}` : page;
}

export interface UpdateAnswer {
  update_available: boolean;
  latest: string;
  current: string;
  url: string | null;
  notes: string | null;
}

/** The notice after "Check for new version now": its title and body. */
export function updateNotice(answer: UpdateAnswer): { title: string; body: string } {
  if (answer.update_available) {
    const where = answer.url || siteUrl('');
    const first = `You are on ${answer.current}. Download the new version from ${where}.`;
    return { title: `Version ${answer.latest} is available`, body: answer.notes ? `${first}\n\n${answer.notes}` : first };
  }
  return { title: 'Tavik is up to date', body: `You are on ${answer.current}, the newest release.` };
}

export function updateFailureNotice(failure: unknown): { title: string; body: string } {
  return { title: 'Could not check for updates', body: errorText(failure) };
}

/** "Open-source licenses · 41 native libraries · 79 page packages · 6 models ▾". */
export function licenceToggleText(native: number, page: number, models: number, open: boolean): string {
  const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
  return `Open-source licenses · ${count(native, 'native library', 'native libraries')} · ${count(page, 'page package', 'page packages')} · ${count(models, 'model', 'models')} ${open ? '▴' : '▾'}`;
}
