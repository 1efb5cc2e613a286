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

/**
 * The title a meeting imported without one is known by, as the back end writes it: the file's
 * name without its extension, on one line: each run of control characters and line or paragraph
 * separators (a line break in the name) one space.
 */
export function titleOfFile(audioPath: string | null): string {
  const name = fileNameOf(audioPath);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return stem.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]+/g, ' ').trim();
}

/** The title an imported meeting is shown with: the typed title, else the file's. */
export function importDisplayTitle(title: string, audioPath: string): string {
  return title.trim() || titleOfFile(audioPath) || 'Imported meeting';
}

const DECODE = 'could not decode this audio (unsupported or corrupt file): ';

/** The extensions the import's file picker offers. */
const IMPORTED_EXTENSIONS = ['mp3', 'm4a', 'aac', 'wav', 'flac', 'ogg', 'opus'];

// The decoder's reasons that name a kind of audio it does not take (a codec, a channel layout, a
// sample rate), not a file it could not make sense of.
const UNSUPPORTED_REASON = /not supported|unsupported|no decoder for/;

/**
 * Why an import was refused, in words for the user: what is wrong with the file and what to do. The
 * decoder's own words name codecs and demuxers, which tell a user nothing; other failures keep the
 * app's error text. A file named as one of the formats the import takes is not sent to choose the
 * format it already has.
 */
export function importRefusalText(failure: unknown, audioPath: string | null = null): string {
  const technical = `${errorMessage(failure)}\n${errorText(failure)}`;
  const decode = technical.indexOf(DECODE);
  if (decode >= 0) {
    const reason = technical.slice(decode + DECODE.length).split('\n')[0];
    const tooLong = /^the audio is longer than (.+?)(?: \(TAVIK-E\d+\))?$/.exec(reason);
    if (tooLong) return `This recording is longer than ${tooLong[1]}, the longest Tavik imports.`;
    const extension = /\.([^./\\]+)$/.exec(fileNameOf(audioPath))?.[1].toLowerCase() ?? '';
    if (IMPORTED_EXTENSIONS.includes(extension)) {
      return UNSUPPORTED_REASON.test(reason)
        ? 'Tavik could not read the audio in this file. It holds a kind of audio Tavik does not import.'
        : 'Tavik could not read the audio in this file. It may be damaged: try another copy of the recording.';
    }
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
