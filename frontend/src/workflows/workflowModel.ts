// The workflow record the page builds and the back end's workflow engine runs.

export type Trigger = 'finalized' | 'deleted' | 'imported' | 'finalize_failed';

export type ConditionNode =
  | { type: 'all' | 'any'; children: ConditionNode[] }
  | { type: 'has_tag'; tag_id: string }
  | { type: 'has_participant'; contact_id: string }
  | { type: 'title_contains'; needle: string };

export type GroupNode = Extract<ConditionNode, { type: 'all' | 'any' }>;

export type Step =
  | { type: 'run_prompt'; prompt_id: string; send_to_integration: string | null; write_to_dir: string | null }
  | { type: 'push_integration'; integration_id: string };

export interface Workflow {
  id: string;
  name: string;
  enabled: boolean;
  trigger: Trigger;
  condition: ConditionNode;
  actions: Step[];
  created_at_unix_seconds: number;
}

export const TRIGGERS: { value: Trigger; label: string }[] = [
  { value: 'finalized', label: 'Recording finalized' },
  { value: 'deleted', label: 'Recording deleted' },
  { value: 'imported', label: 'Session imported' },
  { value: 'finalize_failed', label: 'Processing failed' },
];

/** The deepest group a workflow may hold; the root group is depth 0. */
export const MAX_GROUP_DEPTH = 6;

export function newWorkflow(): Workflow {
  return {
    id: '',
    name: '',
    enabled: true,
    trigger: 'finalized',
    condition: { type: 'all', children: [] },
    actions: [],
    created_at_unix_seconds: 0,
  };
}

export function isGroup(node: ConditionNode): node is GroupNode {
  return node.type === 'all' || node.type === 'any';
}

function triggerLabel(trigger: string): string {
  return TRIGGERS.find((t) => t.value === trigger)?.label ?? trigger;
}

/** "When recording finalized · every recording · 2 steps". */
export function workflowSummary(workflow: Workflow): string {
  const root = workflow.condition;
  let conditions: string;
  if (root && isGroup(root)) {
    const n = Array.isArray(root.children) ? root.children.length : 0;
    conditions = n === 0 ? 'every recording' : `${n} ${n === 1 ? 'condition' : 'conditions'}`;
  } else {
    conditions = '1 condition';
  }
  const steps = Array.isArray(workflow.actions) ? workflow.actions.length : 0;
  return `When ${triggerLabel(workflow.trigger).toLowerCase()} · ${conditions} · ${steps} ${steps === 1 ? 'step' : 'steps'}`;
}

/** Run-prompt steps read the finished recording, which only the finalized trigger has. */
export function invalidCombination(trigger: Trigger, steps: Step[]): boolean {
  return trigger !== 'finalized' && steps.some((step) => step.type === 'run_prompt');
}

/** Enabled workflows first, then disabled ones, each in the order received. */
export function orderedWorkflows(workflows: Workflow[]): Workflow[] {
  return [...workflows.filter((w) => w.enabled), ...workflows.filter((w) => !w.enabled)];
}

/** The list with the step at `index` swapped with its neighbour (-1 up, +1 down). */
export function moveStep(steps: Step[], index: number, delta: -1 | 1): Step[] {
  const other = index + delta;
  if (other < 0 || other >= steps.length) return steps;
  const next = [...steps];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}
