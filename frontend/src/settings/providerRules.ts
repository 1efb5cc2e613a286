// What the provider cards know about each provider, and the rules they apply to a stored row.

export interface ProviderRow {
  name: string;
  has_key: boolean;
  model: string | null;
  base_url: string | null;
  context_tokens: number | null;
}

export interface ProviderDefaults {
  model: string;
  baseUrl: string | null;
  needsKey: boolean;
}

export const PROVIDER_DEFAULTS: Record<string, ProviderDefaults> = {
  groq: { model: 'llama-3.3-70b-versatile', baseUrl: 'https://api.groq.com/openai/v1', needsKey: true },
  openai: { model: 'gpt-4o-mini', baseUrl: 'https://api.openai.com/v1', needsKey: true },
  anthropic: { model: 'claude-sonnet-4-6', baseUrl: 'https://api.anthropic.com/v1', needsKey: true },
  lm_studio: { model: 'local-model', baseUrl: 'http://127.0.0.1:1234/v1', needsKey: false },
  ollama: { model: 'llama3.1', baseUrl: 'http://127.0.0.1:11434/v1', needsKey: false },
  local: { model: 'gemma-4-e4b-it-q4', baseUrl: null, needsKey: false },
};

const CARD_ORDER = ['groq', 'openai', 'anthropic', 'lm_studio', 'ollama'];
/** Local servers whose context length the card asks for. */
export const CONTEXT_PROVIDERS = ['lm_studio', 'ollama'];

export function defaultsOf(id: string): ProviderDefaults {
  return Object.prototype.hasOwnProperty.call(PROVIDER_DEFAULTS, id)
    ? PROVIDER_DEFAULTS[id]
    : { model: '', baseUrl: null, needsKey: false };
}

export function hasCard(id: string): boolean {
  return Object.prototype.hasOwnProperty.call(PROVIDER_DEFAULTS, id);
}

function placeholderRow(name: string): ProviderRow {
  return { name, has_key: false, model: null, base_url: null, context_tokens: null };
}

/** The rows in card order: the known providers first (each always present), then the rest. */
export function providerRowsInOrder(rows: ProviderRow[]): ProviderRow[] {
  const known = CARD_ORDER.map((name) => rows.find((row) => row.name === name) ?? placeholderRow(name));
  return [...known, ...rows.filter((row) => !CARD_ORDER.includes(row.name))];
}

export function isProviderConfigured(row: ProviderRow): boolean {
  if (row.name === 'tavik_gateway') return true;
  if (row.has_key) return true;
  return !defaultsOf(row.name).needsKey && (row.model ?? '') !== '';
}

/** The model a card picks after listing: the stored one when listed, else the first listed. */
export function pickListedModel(listed: string[], stored: string | null): string {
  if (stored && listed.includes(stored)) return stored;
  if (listed.length > 0) return listed[0];
  return stored ?? '';
}

/** The `context_tokens` a save sends: a whole number (0 for none) for local servers, else null. */
export function contextTokensToSend(provider: string, text: string): number | null {
  if (!CONTEXT_PROVIDERS.includes(provider)) return null;
  const value = Math.trunc(Number(text));
  return Number.isFinite(value) && value > 0 ? value : 0;
}

/** The Recordings provider choices: the built-in model, configured providers, and the current one. */
export function providerChoices(rows: ProviderRow[], builtinUsable: boolean, current: string | null): string[] {
  const choices = [
    ...(builtinUsable ? ['local'] : []),
    ...rows.filter((row) => isProviderConfigured(row)).map((row) => row.name),
  ];
  if (current && !choices.includes(current)) choices.push(current);
  return choices;
}
