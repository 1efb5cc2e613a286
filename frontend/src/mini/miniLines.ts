import { isMarker, type LiveEntry, type LiveLine } from '../record/liveTranscript';

/** How many settled lines of the other side the mini window keeps in view. */
export const MINI_LINES = 6;

/** The other side's last settled lines, then its line in progress when there is one. */
export function miniLines(finals: LiveEntry[], interimSystem: LiveLine | null): { finals: LiveLine[]; interim: LiveLine | null } {
  const theirs = finals.filter((entry): entry is LiveLine => !isMarker(entry) && entry.track !== 'mic');
  return { finals: theirs.slice(-MINI_LINES), interim: interimSystem };
}

/** The microphone quick record uses: the configured one while it is plugged in, else the first. */
export function chooseQuickMic(sources: { id: number; kind: string }[], preferred: unknown): number | null {
  const mics = sources.filter((source) => source.kind === 'mic');
  const chosen = mics.find((source) => source.id === preferred) ?? mics[0];
  if (!chosen || !(chosen.id > 0)) return null;
  return chosen.id;
}
