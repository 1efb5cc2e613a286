import type { ReactNode } from 'react';
import { CalendarView } from '../calendar/CalendarView';
import { transport } from '../bridge/transport';
import { EmptyState } from '../controls/EmptyState';
import { HistoryView } from '../history/HistoryView';
import { PageHeader } from '../layout/PageHeader';
import { AnalyzerView } from '../analyzer/AnalyzerView';
import { RecordView } from '../record/RecordView';
import { SearchView } from '../search/SearchView';
import { SettingsPage } from '../settings/SettingsPage';
import { SetupWizard } from '../wizard/SetupWizard';
import { WorkflowsView } from '../workflows/WorkflowsView';
import { LibraryRoute } from './libraryWiring';
import type { EventSeed, Route, RouteName, SessionFocus } from './routes';

/** What the page root hands to the views; each view takes the part it needs. */
export interface ViewWiring {
  route: Route;
  /** The active recording's session while one runs or is paused. */
  activeSessionId: string | null;
  navigate: (route: Route) => void;
  openSession: (sessionId: string, focus?: SessionFocus) => void;
  showSummary: (sessionId: string) => void;
  startProcessing: (sessionId: string, title: string) => void;
  goProviders: () => void;
  enterRecoveryKey: () => void;
  vaultLocked: () => void;
  calendarsChanged: () => void;
  startRecording: (seed?: EventSeed) => void;
}

function NotYet({ title, what }: { title: string; what: string }) {
  return (
    <div className="page">
      <PageHeader title={title} />
      <div className="page__body">
        <EmptyState title={`${title} is not available yet`} body={what} />
      </div>
    </div>
  );
}

// Views not part of this build yet: each route's title and what it will hold.
const PLACEHOLDERS: Partial<Record<RouteName, [string, string]>> = {
};

// Views whose commands the back end may not serve yet: until it does, the route keeps its
// placeholder instead of offering actions that would fail.
const VIEW_COMMANDS: Partial<Record<RouteName, string[]>> = {
  workflows: ['workflows_list', 'workflow_upsert', 'workflow_delete', 'list_integrations', 'list_prompts', 'list_contacts'],
  history: ['integration_history', 'workflow_history_read', 'workflow_queue_state'],
};

const LATER: Partial<Record<RouteName, [string, string]>> = {
  history: ['History', 'Workflow and integration runs will be listed here.'],
  workflows: ['Workflows', 'Workflows that run after a meeting will be set up here.'],
};

function served(name: RouteName): boolean {
  const link = transport();
  return (VIEW_COMMANDS[name] ?? []).every((cmd) => link.hasCommand(cmd));
}

/**
 * The view of each route. Views that are not part of this build show an honest placeholder in
 * their place until they land.
 */
export function RouteView({ wiring }: { wiring: ViewWiring }): ReactNode {
  const { route } = wiring;
  const placeholder = PLACEHOLDERS[route.name] ?? (served(route.name) ? undefined : LATER[route.name]);
  if (placeholder) return <NotYet title={placeholder[0]} what={placeholder[1]} />;
  switch (route.name) {
    case 'library':
      return <LibraryRoute wiring={wiring} />;
    case 'search':
      return <SearchView openSession={wiring.openSession} goProviders={wiring.goProviders} />;
    case 'analyzer':
      return <AnalyzerView openSession={wiring.openSession} goProviders={wiring.goProviders} startRecording={() => wiring.startRecording()} />;
    case 'recording':
      return (
        <RecordView
          onProcessingStarted={wiring.startProcessing}
          eventSeed={route.eventSeed}
          onDiscarded={() => wiring.navigate({ name: 'library' })}
        />
      );
    case 'calendar':
      return <CalendarView onStartRecording={(seed) => wiring.startRecording(seed)} />;
    case 'history':
      return (
        <HistoryView
          openSession={(sessionId) => wiring.openSession(sessionId)}
          openWorkflows={() => wiring.navigate({ name: 'workflows' })}
        />
      );
    case 'workflows':
      return <WorkflowsView />;
    case 'settings':
      return (
        <SettingsPage
          initialSection={route.section ?? null}
          onLocked={wiring.vaultLocked}
          onLaunchWizard={() => wiring.navigate({ name: 'wizard' })}
          onCalendarsChanged={wiring.calendarsChanged}
        />
      );
    case 'wizard':
      return (
        <SetupWizard
          mode="reconfigure"
          onComplete={() => wiring.navigate({ name: 'settings' })}
          onCancel={() => wiring.navigate({ name: 'settings' })}
        />
      );
    default:
      return null;
  }
}
