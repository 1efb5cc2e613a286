import { plural } from './saving';

/**
 * The display form of a feed address: its origin and first path segment, with the rest of the
 * path shown as "…" and without query or fragment. Private feeds carry their secret in the path
 * (often before a fixed last segment such as basic.ics), so no later segment is ever shown. An
 * address that does not parse is shown as "…" rather than in the clear.
 */
export function redactCalendarUrl(text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return '…';
  }
  const origin = url.origin === 'null' ? `${url.protocol}//${url.host}` : url.origin;
  const segments = url.pathname.split('/').filter((segment) => segment !== '');
  if (segments.length === 0) return `${origin}/`;
  if (segments.length === 1) return `${origin}/…`;
  return `${origin}/${segments[0]}/…`;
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
