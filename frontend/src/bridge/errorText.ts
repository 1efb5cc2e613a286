/** The error object of a failed command, as the back end sends it. */
export interface AppError {
  kind: string;
  code: string;
  message: string;
  friendly: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/**
 * Turns any rejection into the text shown to the user: the friendly sentence with its code in
 * parentheses, else the technical message, else the value itself as text.
 */
export function errorText(error: unknown): string {
  if (isObject(error)) {
    const friendly = error.friendly;
    if (typeof friendly === 'string' && friendly !== '') {
      const code = error.code;
      return typeof code === 'string' && code !== '' ? `${friendly} (${code})` : friendly;
    }
    if (error.message !== undefined && error.message !== null) return String(error.message);
  }
  return String(error);
}

/** The technical `message` of a rejection, or the rejection itself as text. */
export function errorMessage(error: unknown): string {
  if (isObject(error) && error.message !== undefined && error.message !== null) return String(error.message);
  return String(error);
}

/** Whether the rejection's friendly text or its technical message mentions `words`. */
export function errorMentions(error: unknown, words: string): boolean {
  return errorText(error).includes(words) || errorMessage(error).includes(words);
}
