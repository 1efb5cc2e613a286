export const STANDARD_PROMPT_ID = 'builtin:tavik';
export const MIN_STANDARD_DIRECTIVE = 40;
export const STANDARD_TOO_SHORT = 'The Summarizer prompt must be at least 40 characters — it drives every summary.';

export interface Prompt {
  id: string;
  name: string;
  directive_md: string;
  output: string;
  builtin: boolean;
}

export const canSaveInPlace = (p: Prompt) => !p.builtin || p.id === STANDARD_PROMPT_ID;
export const canRename = (p: Prompt) => !p.builtin;
export const canReset = (p: Prompt) => p.id === STANDARD_PROMPT_ID;
export const canDelete = (p: Prompt) => !p.builtin;

export function isPromptDirty(p: Prompt | null, name: string, directive: string): boolean {
  if (!p) return false;
  return directive !== p.directive_md || (!p.builtin && name !== p.name);
}

/** Why the form may not be saved, or null. */
export function promptSaveProblem(p: Prompt, directive: string): string | null {
  if (p.id === STANDARD_PROMPT_ID && directive.trim().length < MIN_STANDARD_DIRECTIVE) return STANDARD_TOO_SHORT;
  return null;
}

export function defaultPromptId(settings: Record<string, unknown> | null): string {
  const id = settings?.default_summary_prompt_id;
  return typeof id === 'string' && id !== '' ? id : STANDARD_PROMPT_ID;
}
