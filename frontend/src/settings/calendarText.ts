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

// What a feed's failure means, for the words the HTTP library and the server use; none when the
// text already says it in plain words (the feed checks' own texts do).
function plainCause(raw: string): string | null {
  const status = /^HTTP (\d{3})$/.exec(raw);
  if (status) {
    const code = Number(status[1]);
    if (code === 401 || code === 403) {
      return `its server refused to give it out (HTTP ${code}); the address may need a sign-in, so use the calendar’s secret or published ICS address`;
    }
    if (code === 404 || code === 410) return `its server has no calendar at this address (HTTP ${code})`;
    return `its server answered with an error (HTTP ${code})`;
  }
  const lower = raw.toLowerCase();
  if (/resolve host|resolve proxy/.test(lower)) return 'the name of its server could not be found';
  if (/timed out|timeout/.test(lower)) return 'its server took too long to answer';
  if (/failed to connect|couldn't connect|connection refused|no route/.test(lower)) return 'its server did not answer';
  if (/ssl|certificate|tls/.test(lower)) return 'the secure connection to its server failed';
  return null;
}

/**
 * The failure of a calendar just added, as a sentence: what went wrong in plain words, the
 * system's own text in brackets, and the way on. `text` is the refresh's error text of the
 * feed without its "name: " prefix.
 */
export function addedFeedFailureText(name: string, text: string): string {
  const cause = plainCause(text);
  const said = cause === null ? text : /^HTTP \d{3}$/.test(text) ? cause : `${cause} (${text})`;
  return `“${name}” was added, but Tavik could not fetch its events: ${said.replace(/[.\s]+$/, '')}. Check the address, then choose ↻ Refresh now.`;
}

/** The refresh's error text of the feed named `name`, without its "name: " prefix; none when it gave none. */
export function feedError(report: RefreshReport, name: string): string | null {
  const prefix = `${name}: `;
  const found = (report.errors ?? []).find((error) => error.startsWith(prefix));
  return found === undefined ? null : found.slice(prefix.length);
}
