export interface TagForm {
  name: string;
  color: string;
  prompt: string;
  vocab: string;
}

/** Whether the form differs from what is stored (the blank form for a new tag). */
export function isTagFormDirty(form: TagForm, stored: TagForm): boolean {
  return (
    form.name !== stored.name || form.color !== stored.color || form.prompt !== stored.prompt || form.vocab !== stored.vocab
  );
}

export function tagRowLine(useCount: number, prompt: string): string {
  return `${useCount} ${useCount === 1 ? 'session' : 'sessions'} · ${prompt.trim() !== '' ? 'prompt' : 'no prompt'}`;
}

/** The back end refuses to delete a tag that sessions carry; its text mentions them. */
export function refusedForSessions(text: string): boolean {
  return /session/i.test(text);
}
