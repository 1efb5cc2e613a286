export const ADHOC_PROMPT = 'adhoc';
export const LAST_PROMPT_KEY = 'tavik:analyzer:lastPrompt';
const SUMMARY_STYLES = ['builtin:tavik', 'builtin:zoom', 'builtin:otter'];

export interface Meeting {
  session_id: string;
  title: string | null;
  created_at_unix_seconds: number;
  has_transcript?: boolean;
  has_dedup?: boolean;
}

export interface Prompt {
  id: string;
  name: string;
  directive_md: string;
  output: string;
  builtin: boolean;
}

export interface Analysis {
  prompt_name: string;
  generated_at_unix_seconds: number;
  markdown: string;
}

/** Meetings with a transcript to analyse, newest first. */
export function analysableMeetings(sessions: Meeting[]): Meeting[] {
  return sessions
    .filter((session) => session.has_transcript || session.has_dedup)
    .sort((a, b) => b.created_at_unix_seconds - a.created_at_unix_seconds);
}

/** Every prompt in the order received, with the three summary styles moved to the end. */
export function orderTopics(prompts: Prompt[]): Prompt[] {
  return [...prompts.filter((p) => !SUMMARY_STYLES.includes(p.id)), ...prompts.filter((p) => SUMMARY_STYLES.includes(p.id))];
}

/** The topic to show: the current one while it exists, else the stored one, else the first prompt, else ad hoc. */
export function chooseTopic(current: string, stored: string | null, prompts: Prompt[]): string {
  const valid = (id: string | null) => id !== null && (id === ADHOC_PROMPT || prompts.some((p) => p.id === id));
  if (current !== '' && valid(current)) return current;
  if (valid(stored)) return stored as string;
  return prompts[0]?.id ?? ADHOC_PROMPT;
}

export function isDirty(topic: string, directive: string, prompt: Prompt | undefined): boolean {
  if (topic === ADHOC_PROMPT) return directive.trim() !== '';
  return !!prompt && directive !== prompt.directive_md;
}

/** What a run sends: the directive as typed when edited or ad hoc, else the prompt id. */
export function analysisRequest(sessionId: string, topic: string, directive: string, dirty: boolean): { session_id: string; prompt_id?: string; directive_md?: string } {
  return dirty || topic === ADHOC_PROMPT ? { session_id: sessionId, directive_md: directive } : { session_id: sessionId, prompt_id: topic };
}

export function readLastPrompt(): string | null {
  try {
    return localStorage.getItem(LAST_PROMPT_KEY);
  } catch {
    return null;
  }
}

export function storeLastPrompt(id: string): void {
  try {
    localStorage.setItem(LAST_PROMPT_KEY, id);
  } catch {
    // A page without storage simply does not remember the topic.
  }
}
