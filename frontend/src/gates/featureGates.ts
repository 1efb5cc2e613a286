import { BackendApi } from '../bridge/backendApi';
import { createEventStore } from '../state/eventStore';
import { patchMachineSettings, useBuiltinModel, useNerdMode } from '../state/stores';

// What the page offers in the current mode: nerd mode reveals extra views and settings
// sections; the provider readiness and the AI job list decide which AI actions are offered.

export { useNerdMode };

export const MAIN_VIEWS = ['record', 'library', 'calendar', 'search', 'tasks', 'analyzer', 'history', 'help'] as const;
export type MainView = (typeof MAIN_VIEWS)[number];
export const NERD_ONLY_VIEWS: readonly string[] = ['tasks', 'analyzer', 'history'];
/** Routes that nerd mode alone shows; without it the page sends the user to the library. */
export const NERD_ONLY_ROUTES: readonly string[] = ['workflows', 'analyzer', 'history'];

export const SETTINGS_SECTIONS = [
  'Display',
  'Recordings',
  'Tags',
  'Calendars',
  'Mobile Sync',
  'Prompts',
  'Providers',
  'Integrations',
  'Storage',
  'Voiceprints',
  'MCP',
  'Profile',
  'About',
] as const;
export const NERD_ONLY_SECTIONS: readonly string[] = ['Integrations', 'Voiceprints', 'MCP'];

/** The text that points the user to the provider settings. */
export const PROVIDERS_SETTINGS_LABEL = 'Settings → Providers';
/** Tooltip of an AI action held back because another AI job runs. */
export const ONE_AI_TASK_TEXT = 'Another AI task is still running';

/** Turns nerd mode on or off for this machine (optimistic; a failure refetches and is passed on). */
export function setNerdMode(on: boolean): Promise<void> {
  return patchMachineSettings({ nerd_mode: on });
}

export function isViewVisible(view: string, nerd: boolean, hasCalendar: boolean): boolean {
  if (view === 'calendar' && !hasCalendar) return false;
  if (NERD_ONLY_VIEWS.includes(view) && !nerd) return false;
  return true;
}

export function visibleViews(nerd: boolean, hasCalendar: boolean): MainView[] {
  return MAIN_VIEWS.filter((view) => isViewVisible(view, nerd, hasCalendar));
}

/** Where the page goes instead of `route`, or null when the route may stay. */
export function viewRedirect(nerd: boolean, route: string): 'library' | null {
  return !nerd && NERD_ONLY_ROUTES.includes(route) ? 'library' : null;
}

export function visibleSections(nerd: boolean): string[] {
  return SETTINGS_SECTIONS.filter((section) => nerd || !NERD_ONLY_SECTIONS.includes(section));
}

export function sectionRedirect(nerd: boolean, section: string): 'Recordings' | null {
  return visibleSections(nerd).includes(section) ? null : 'Recordings';
}

export type ProviderState =
  | 'Configured'
  | 'Missing'
  | 'Installing'
  | 'Unreachable'
  | 'None'
  | 'Unsupported'
  | 'VaultLocked'
  | 'loading';

export interface ProviderReadiness {
  configured: boolean;
  state: ProviderState | string;
  provider: string | null;
  hint: string | null;
}

const LOADING: ProviderReadiness = { configured: false, state: 'loading', provider: null, hint: null };
const UNUSABLE_STATES = ['Missing', 'Installing', 'Unreachable', 'None', 'Unsupported'];

/** Whether the AI provider can be used, read from the built-in model status. */
export function useProviderReadiness(): ProviderReadiness {
  const status = useBuiltinModel();
  const provider = status?.provider;
  if (!status || !provider) return LOADING;
  return {
    configured: provider.state === 'Configured',
    state: provider.state,
    provider: provider.provider ?? null,
    hint: provider.hint ?? null,
  };
}

/** States in which AI actions cannot run; a locked vault is not one of them (it shows a hint). */
export function providerUnusable(readiness: ProviderReadiness | null | undefined): boolean {
  return !!readiness && UNUSABLE_STATES.includes(readiness.state);
}

export interface AiJob {
  session_id: string;
  kind: string;
  started_at_unix_seconds?: number;
}

export const aiJobsStore = createEventStore<AiJob[]>('ai-jobs:changed', () => BackendApi.aiJobsList(), []);

export function useAiJobs(): AiJob[] {
  return aiJobsStore.use() ?? [];
}

/** The running job of that session and kind, if any. */
export function aiJobFor(jobs: AiJob[], sessionId: string, kind: string): AiJob | undefined {
  return jobs.find((job) => job.session_id === sessionId && job.kind === kind);
}
