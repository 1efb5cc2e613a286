// A line's text tidied for reading, as the back end tidies a segment before it writes
// transcript.md: up to four leading fillers ("um, so …") and every hesitation word ("uh",
// "er" …) go, and the text starts with a capital. The word lists are English; a word of
// another script is never one of them and is never cut apart.

const LEADING_FILLERS = new Set([
  'um', 'umm', 'ummm', 'uhm', 'uhmm', 'uh', 'uhh', 'uhhh', 'er', 'erm', 'ah', 'ahh',
  'oh', 'ohh', 'mm', 'mmm', 'mmmm', 'mhm', 'mhmm', 'hm', 'hmm', 'hmmm', 'well', 'so',
  'like', 'yeah', 'yea', 'yep', 'yup', 'yes', 'okay', 'ok', 'right', 'anyway', 'anyways',
]);
const HESITATION_WORDS = new Set(['um', 'umm', 'ummm', 'uh', 'uhm', 'uhmm', 'uhh', 'uhhh', 'er', 'erm', 'ah', 'ahh']);
const MAX_LEADING_FILLERS = 4;
const PUNCTUATION_AFTER_SPACE = [' ,', ' .', ' ?', ' !', ' ;', ' :'];

const WORD_LETTER = /[\p{Alphabetic}\p{M}]/u;
const NUMERIC = /\p{N}/u;
const WHITE_SPACE = /\p{White_Space}/u;
const LOWERCASE = /\p{Lowercase}/u;
const ASCII = /^[\x00-\x7f]*$/;

/** The code point that starts at `at` (a UTF-16 index), or '' at the end. */
function charAt(text: string, at: number): string {
  const code = text.codePointAt(at);
  return code === undefined ? '' : String.fromCodePoint(code);
}

function trimStart(text: string): string {
  let at = 0;
  for (let ch = charAt(text, 0); ch !== '' && WHITE_SPACE.test(ch); ch = charAt(text, at)) at += ch.length;
  return text.slice(at);
}

function trim(text: string): string {
  const chars = [...trimStart(text)];
  while (chars.length > 0 && WHITE_SPACE.test(chars[chars.length - 1])) chars.pop();
  return chars.join('');
}

/** The length of the run of letters (of any script, with their marks) that starts at `at`. */
function letterRun(text: string, at: number): number {
  let end = at;
  for (let ch = charAt(text, end); ch !== '' && WORD_LETTER.test(ch); ch = charAt(text, end)) end += ch.length;
  return end - at;
}

const listed = (list: Set<string>, run: string) => ASCII.test(run) && list.has(run.toLowerCase());

function upperFirst(text: string): string {
  const first = charAt(text, 0);
  return first.toUpperCase() + text.slice(first.length);
}

/** Removes up to four leading filler words with what follows each up to the next letter or digit. */
export function stripLeadingFillers(text: string): string {
  let rest = trimStart(text);
  let removed = false;
  for (let round = 0; round < MAX_LEADING_FILLERS; round += 1) {
    const run = letterRun(rest, 0);
    if (run === 0 || !listed(LEADING_FILLERS, rest.slice(0, run))) break;
    rest = rest.slice(run);
    removed = true;
    for (let ch = charAt(rest, 0); ch !== '' && !WORD_LETTER.test(ch) && !NUMERIC.test(ch); ch = charAt(rest, 0)) {
      rest = rest.slice(ch.length);
    }
    rest = trimStart(rest);
    if (rest === '') return '';
  }
  return removed ? upperFirst(rest) : trim(text);
}

/** Removes hesitation words anywhere, with a comma right after one, and tidies the spaces. */
export function stripHesitations(text: string): string {
  let out = '';
  let at = 0;
  while (at < text.length) {
    const run = letterRun(text, at);
    if (run === 0) {
      const ch = charAt(text, at);
      out += ch;
      at += ch.length;
      continue;
    }
    const word = text.slice(at, at + run);
    at += run;
    if (!listed(HESITATION_WORDS, word)) {
      out += word;
      continue;
    }
    if (text[at] === ',') at += 1;
    if (text[at] === ' ') at += 1;
    out = out.replace(/ +$/, '');
    if (out !== '') out += ' ';
  }
  let tidy = out.replace(/ {2,}/g, ' ').replace(/^ /, '');
  for (const mark of PUNCTUATION_AFTER_SPACE) tidy = tidy.split(mark).join(mark.slice(1));
  const trimmed = trim(tidy);
  return LOWERCASE.test(charAt(trimmed, 0)) ? upperFirst(trimmed) : trimmed;
}

/** The text as a transcript shows it; empty when it held nothing but fillers. */
export function readingText(text: string): string {
  const stripped = stripLeadingFillers(text);
  return stripped === '' ? '' : stripHesitations(stripped);
}
