// Formatters shared by the views. Dates use the system locale.

const DASH = '—';

function usableSeconds(value: number | null | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** h:mm:ss from one hour on, m:ss below; a dash for nothing to show. */
export function formatClock(seconds: number | null | undefined): string {
  if (!usableSeconds(seconds)) return DASH;
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/**
 * "1h 5m", "1h" or "5m" (one minute at least); a dash for nothing to show. The whole minutes
 * of the clock that `formatClock` shows, so a 2:37 meeting reads 2m wherever it is listed.
 */
export function formatMinutes(seconds: number | null | undefined): string {
  if (!usableSeconds(seconds)) return DASH;
  const minutes = Math.max(1, Math.floor(Math.round(seconds) / 60));
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h > 0 && m > 0) return `${h}h ${m}m`;
  if (h > 0) return `${h}h`;
  return `${m}m`;
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${value} B`;
  const shown = value < 10 ? value.toFixed(1) : Math.round(value).toString();
  return `${shown} ${BYTE_UNITS[unit]}`;
}

/** Always hh:mm:ss; negative counts as 0, fractions are cut. */
export function formatHms(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${two(h)}:${two(m)}:${two(s)}`;
}

function dateOf(unixSeconds: number): Date {
  return new Date(unixSeconds * 1000);
}

// A formatter per set of options: building one is far dearer than using it, and long lists
// (history, calendar) format thousands of times. The zone is part of the key, so a changed
// time zone gets a formatter of its own.
const formatters = new Map<string, Intl.DateTimeFormat>();

function format(unixSeconds: number, options: Intl.DateTimeFormatOptions): string {
  const key = `${Intl.DateTimeFormat().resolvedOptions().timeZone}|${JSON.stringify(options)}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(undefined, options);
    formatters.set(key, formatter);
  }
  return formatter.format(dateOf(unixSeconds));
}

/** Month abbreviated and day. */
export const formatShortDay = (s: number) => format(s, { month: 'short', day: 'numeric' });
/** Month abbreviated, day and year. */
export const formatDayWithYear = (s: number) => format(s, { year: 'numeric', month: 'short', day: 'numeric' });
/** Hour and two-digit minute. */
export const formatTime = (s: number) => format(s, { hour: 'numeric', minute: '2-digit' });
/** Month abbreviated, day, hour and minute. */
export const formatDayTime = (s: number) =>
  format(s, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
/** Year, month abbreviated, day, hour and minute. */
export const formatFull = (s: number) =>
  format(s, { year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
/** Weekday abbreviated, month abbreviated, day, hour and minute. */
export const formatWeekday = (s: number) =>
  format(s, { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });

const PROVIDER_LABELS: Record<string, string> = {
  groq: 'Groq',
  openai: 'OpenAI',
  anthropic: 'Anthropic',
  lm_studio: 'LM Studio',
  ollama: 'Ollama',
  tavik_gateway: 'Tavik Cloud (Internal use only)',
  local: 'On this computer',
};

export function providerLabel(id: string): string {
  return Object.prototype.hasOwnProperty.call(PROVIDER_LABELS, id) ? PROVIDER_LABELS[id] : id;
}

/** The machine's own provider choice when it has one (null there means none), else the profile default. */
export function currentProvider(
  settings: Record<string, unknown> | null | undefined,
  machineSettings: Record<string, unknown> | null | undefined,
): string | null {
  if (machineSettings && Object.prototype.hasOwnProperty.call(machineSettings, 'ai_provider')) {
    return (machineSettings.ai_provider as string | null) ?? null;
  }
  return (settings?.default_summary_provider as string | null | undefined) ?? null;
}
