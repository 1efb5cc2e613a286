import { errorMessage, errorText } from '../bridge/errorText';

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

const DECODE = 'could not decode this audio (unsupported or corrupt file): ';

/**
 * Why an import was refused, in words for the user: what is wrong with the file and what to do. The
 * decoder's own words name codecs and demuxers, which tell a user nothing; other failures keep the
 * app's error text.
 */
export function importRefusalText(failure: unknown): string {
  const technical = `${errorMessage(failure)}\n${errorText(failure)}`;
  const decode = technical.indexOf(DECODE);
  if (decode >= 0) {
    const reason = technical.slice(decode + DECODE.length).split('\n')[0];
    const tooLong = /^the audio is longer than (.+?)(?: \(TAVIK-E\d+\))?$/.exec(reason);
    if (tooLong) return `This recording is longer than ${tooLong[1]}, the longest Tavik imports.`;
    return (
      'Tavik could not read the audio in this file. It may be damaged, or in a format Tavik does not import: ' +
      'choose an MP3, M4A, AAC, WAV, FLAC, Ogg or Opus file.'
    );
  }
  if (technical.includes('the audio file was not chosen in the file picker')) {
    return 'Choose the file again with “Change…”, then import it.';
  }
  const unreadable = /import audio: io: ([^\n]+?)(?: \(TAVIK-E\d+\))?$/m.exec(technical);
  if (unreadable) return `Tavik could not open this file (${unreadable[1]}). Check that it is still there, then try again.`;
  return errorText(failure);
}
