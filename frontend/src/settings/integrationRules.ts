import { redactCalendarUrl } from './calendarText';

/** A webhook destination as the back end lists it; secrets never come back. */
export interface Destination {
  id: string;
  name: string;
  enabled: boolean;
  kind: string;
  webhook_url: string;
  auth_kind: 'none' | 'bearer' | 'header' | string;
  auth_header_name?: string | null;
  payloads: { summary: boolean; notes: boolean; transcript: boolean };
}

export type AuthChoice = 'keep' | 'none' | 'header' | 'bearer';

export type DestinationAuth =
  | { type: 'keep' }
  | { type: 'none' }
  | { type: 'header'; name: string; value: string }
  | { type: 'bearer'; token: string };

const PAYLOAD_NAMES = ['summary', 'notes', 'transcript'] as const;

/** The payload names chosen, in their fixed order, or "nothing". */
export function payloadsText(payloads: Destination['payloads']): string {
  const chosen = PAYLOAD_NAMES.filter((name) => payloads?.[name]);
  return chosen.length === 0 ? 'nothing' : chosen.join(', ');
}

export function authText(dest: Pick<Destination, 'auth_kind' | 'auth_header_name'>): string {
  return dest.auth_kind === 'header' ? `header ${dest.auth_header_name ?? ''}` : dest.auth_kind;
}

/**
 * A row's meta line. A webhook address often carries its secret in the path (catch-hook ids,
 * tokens), so the row shows it redacted like a feed address; the whole address appears only in
 * the opened editor.
 */
export function destinationMeta(dest: Destination): string {
  return `${dest.kind} · ${redactCalendarUrl(dest.webhook_url)} · auth: ${authText(dest)} · sends: ${payloadsText(dest.payloads)}`;
}

/** The authentication member of a save request for the editor's choice. */
export function authOf(choice: AuthChoice, headerName: string, headerValue: string, token: string): DestinationAuth {
  switch (choice) {
    case 'header':
      return { type: 'header', name: headerName, value: headerValue };
    case 'bearer':
      return { type: 'bearer', token };
    case 'keep':
      return { type: 'keep' };
    default:
      return { type: 'none' };
  }
}

/** The editor's note about the stored authentication while "keep current" is chosen. */
export function keepNote(dest: Pick<Destination, 'auth_kind' | 'auth_header_name'>): string | null {
  if (dest.auth_kind === 'header')
    return `Currently using header “${dest.auth_header_name ?? ''}” — leave this to keep it, or pick another option to replace it.`;
  if (dest.auth_kind === 'bearer')
    return 'Currently using a bearer token — leave this to keep it, or pick another option to replace it.';
  return null;
}
