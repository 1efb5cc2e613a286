import { plural } from './saving';

/**
 * The display form of a feed address: origin and path with the last segment hidden, without
 * query or fragment, so that the secret part of a private feed is never on screen. An address
 * that does not parse is shown as "…" rather than in the clear.
 */
export function redactCalendarUrl(text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return '…';
  }
  const segments = url.pathname.split('/');
  const trailing = segments.length > 1 && segments[segments.length - 1] === '';
  const last = trailing ? segments.length - 2 : segments.length - 1;
  if (last >= 1) segments[last] = '…';
  const origin = url.origin === 'null' ? `${url.protocol}//${url.host}` : url.origin;
  return origin + segments.join('/');
}

export interface RefreshReport {
  events_loaded: number;
  subscriptions_scanned: number;
  errors: string[];
}

export function refreshResultText(report: RefreshReport): string {
  const errors = report.errors?.length ?? 0;
  const tail = errors > 0 ? ` (${plural(errors, 'error')})` : '';
  return `Loaded ${plural(report.events_loaded, 'event')} from ${plural(report.subscriptions_scanned, 'calendar')}${tail}.`;
}
