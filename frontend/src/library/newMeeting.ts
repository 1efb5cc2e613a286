/** The last component of a path, split at "/" or "\". */
export function fileNameOf(path: string | null): string {
  if (!path) return '';
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

/** The leading whole number of the speakers field when it is above 0, else null. */
export function expectedSpeakers(text: string): number | null {
  const match = /^\d+/.exec(text.trim());
  if (!match) return null;
  const value = Number(match[0]);
  return value > 0 ? value : null;
}

/** The title an imported meeting is shown with: the typed title, else the file's name. */
export function importDisplayTitle(title: string, audioPath: string): string {
  return title.trim() || fileNameOf(audioPath) || 'Imported meeting';
}
