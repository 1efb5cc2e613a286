import type { Toast } from '../toasts/toastStore';

/** Entries per request and per source. */
export const HISTORY_PAGE = 200;

export interface ManualSend {
  at_unix_seconds: number;
  session_id: string;
  meeting_title: string;
  integration_id: string;
  integration_name: string;
  kind: string;
  payloads_sent: string[];
  status: string;
}

export interface RunStep {
  label: string;
  duration_ms: number;
  status: string;
}

export interface WorkflowRun {
  run_id: string;
  at_unix_seconds: number;
  session_id: string;
  session_title: string;
  workflow_name: string;
  status: string;
  steps: RunStep[];
}

export interface QueuedRun {
  run_id: string;
  workflow_name: string;
  session_id: string;
  session_title: string;
}

/** The `workflow:run` event. */
export interface RunEvent {
  run_id: string;
  workflow_name: string;
  status: string;
  step_index: number;
  step_count: number;
  step_label: string;
}

export type HistoryRow = { source: 'manual'; entry: ManualSend } | { source: 'run'; entry: WorkflowRun };

/** Manual sends and runs in one list, newest first; at equal times manual sends first. */
export function mergeHistory(manual: ManualSend[], runs: WorkflowRun[]): HistoryRow[] {
  const rows: HistoryRow[] = [
    ...manual.map((entry) => ({ source: 'manual' as const, entry })),
    ...runs.map((entry) => ({ source: 'run' as const, entry })),
  ];
  // A stable sort keeps each source's own order at equal times.
  return rows.sort((a, b) => {
    const byTime = b.entry.at_unix_seconds - a.entry.at_unix_seconds;
    if (byTime !== 0) return byTime;
    return (a.source === 'manual' ? 0 : 1) - (b.source === 'manual' ? 0 : 1);
  });
}

export function stepProgressText(event: RunEvent): string {
  return `step ${event.step_index + 1} of ${event.step_count}: ${event.step_label}`;
}

export function countSteps(n: number): string {
  return `${n} ${n === 1 ? 'step' : 'steps'}`;
}

/** The toast that reports a workflow run; one per run, replaced in place as it goes. */
export function runToast(event: RunEvent, openHistory: () => void): Toast {
  const id = `workflow:${event.run_id}`;
  const title = event.workflow_name;
  if (event.status === 'running') {
    const toast: Toast = {
      id,
      severity: 'working',
      title,
      body: event.step_label ? stepProgressText(event) : 'starting…',
    };
    if (event.step_count > 0) toast.progress = event.step_index / event.step_count;
    return toast;
  }
  if (event.status === 'ok') {
    return { id, severity: 'done', title, body: 'Workflow completed.', autoDismissMs: 8000, onClick: openHistory };
  }
  if (event.status === 'partial') {
    return { id, severity: 'warning', title, body: 'Finished with some failed steps — click for History.', onClick: openHistory };
  }
  return { id, severity: 'error', title, body: 'Workflow failed — click for History.', onClick: openHistory };
}
