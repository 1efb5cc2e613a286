import { plural } from './saving';

export interface Voiceprint {
  id: string;
  display_name: string;
  email: string | null;
  session_count: number;
  sample_count: number;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** By name, ignoring case and accents. */
export function sortVoiceprints(list: Voiceprint[]): Voiceprint[] {
  return [...list].sort((a, b) => collator.compare(a.display_name, b.display_name));
}

/**
 * The line after a delete: deleting a contact's voice may take that contact's other voices with
 * it, and the user is told every one that went.
 */
export function deletedVoicesText(chosen: Voiceprint, removedIds: unknown, before: Voiceprint[]): string {
  const ids = Array.isArray(removedIds) ? removedIds.filter((id): id is string => typeof id === 'string') : [];
  if (ids.length <= 1) return `Deleted ${chosen.display_name}.`;
  const names = ids.map((id) => before.find((v) => v.id === id)?.display_name ?? id);
  return `Deleted ${ids.length} voices: ${names.join(', ')}.`;
}

export interface RematchSummary {
  sessions_scanned: number;
  clusters_matched: number;
}

/** The result line of a rematch of every past session. */
export function rematchText(summary: RematchSummary | null | undefined): string {
  const scanned = Number(summary?.sessions_scanned ?? 0);
  const matched = Number(summary?.clusters_matched ?? 0);
  return `Scanned ${plural(scanned, 'session')}, labelled ${matched} new ${matched === 1 ? 'speaker' : 'speakers'}.`;
}
