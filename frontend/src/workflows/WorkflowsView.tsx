import { useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { EmptyState } from '../controls/EmptyState';
import { RowMenu } from '../controls/RowMenu';
import { PageHeader } from '../layout/PageHeader';
import { Switch } from '../layout/Settings';
import { useTags } from '../state/library';
import type { Contact } from './ConditionEditor';
import type { Named } from './StepList';
import { WorkflowEditor } from './WorkflowEditor';
import { newWorkflow, orderedWorkflows, workflowSummary, type Workflow } from './workflowModel';

interface Lists {
  workflows: Workflow[] | null;
  prompts: Named[];
  integrations: Named[];
  contacts: Contact[];
}

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

/** The user's automation rules: a list with toggle, edit and delete, and the editor in place. */
export function WorkflowsView() {
  const [lists, setLists] = useState<Lists>({ workflows: null, prompts: [], integrations: [], contacts: [] });
  const [editing, setEditing] = useState<Workflow | null>(null);
  const [error, setError] = useState<string | null>(null);
  const tags = useTags();
  const generation = useRef(0);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const [workflows, prompts, integrations, contacts] = await Promise.all([
        BackendApi.workflowsList(),
        BackendApi.listPrompts(),
        BackendApi.listIntegrations(),
        BackendApi.listContacts(),
      ]);
      if (mine !== generation.current) return;
      setLists({
        workflows: list<Workflow>(workflows),
        prompts: list<Named>(prompts),
        integrations: list<Named>(integrations),
        contacts: list<Contact>(contacts),
      });
      setError(null);
    } catch (failure) {
      if (mine === generation.current) setError(errorText(failure));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const toggle = async (workflow: Workflow) => {
    try {
      await BackendApi.workflowUpsert({ ...workflow, enabled: !workflow.enabled });
      await load();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const remove = async (workflow: Workflow) => {
    const yes = await askConfirm({
      title: `Delete "${workflow.name}"?`,
      body: 'The workflow is removed; past runs stay in History.',
    });
    if (!yes) return;
    try {
      await BackendApi.workflowDelete(workflow.id);
      await load();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const workflows = lists.workflows;
  let body;
  if (editing) {
    body = (
      <WorkflowEditor
        initial={editing}
        prompts={lists.prompts}
        integrations={lists.integrations}
        tags={tags}
        contacts={lists.contacts}
        onDone={(saved) => {
          setEditing(null);
          if (saved) void load();
        }}
      />
    );
  } else if (workflows !== null && workflows.length === 0) {
    body = (
      <EmptyState
        title="No workflows yet"
        action={
          <button type="button" className="btn btn--primary" onClick={() => setEditing(newWorkflow())}>
            New workflow
          </button>
        }
        body="A workflow watches for something happening to a recording and acts on it — “when a recording tagged Client A is finalized, run the design-spec prompt and send it to your webhook”."
      />
    );
  } else {
    body = orderedWorkflows(workflows ?? []).map((workflow) => (
      <div key={workflow.id} className="list-row">
        <div className="list-row__main">
          <div className="list-row__name">{workflow.name}</div>
          <div className="meta">{workflowSummary(workflow)}</div>
        </div>
        <Switch checked={workflow.enabled} label={`Enable ${workflow.name}`} onChange={() => void toggle(workflow)} />
        <button type="button" className="btn" onClick={() => setEditing(workflow)}>
          Edit
        </button>
        <RowMenu label={`Actions for ${workflow.name}`} items={[{ label: 'Delete', danger: true, onSelect: () => void remove(workflow) }]} />
      </div>
    ));
  }

  return (
    <div className="page">
      <PageHeader
        title="Workflows"
        subtitle="When something happens to a recording, run prompts or send it somewhere — automatically."
        actions={
          editing ? null : (
            <button type="button" className="btn btn--primary" onClick={() => setEditing(newWorkflow())}>
              New workflow
            </button>
          )
        }
      />
      <div className="page__body">
        {error ? <p className="meta meta--danger">{error}</p> : null}
        {body}
      </div>
    </div>
  );
}
