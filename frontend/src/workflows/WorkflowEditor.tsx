import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { Select } from '../controls/Select';
import { useUnsavedGuard } from '../settings/useUnsavedGuard';
import type { Tag } from '../state/library';
import { ConditionEditor, type Contact } from './ConditionEditor';
import { StepList, type Named } from './StepList';
import { invalidCombination, TRIGGERS, type ConditionNode, type Step, type Trigger, type Workflow } from './workflowModel';

export interface WorkflowEditorProps {
  initial: Workflow;
  prompts: Named[];
  integrations: Named[];
  tags: Tag[];
  contacts: Contact[];
  onDone: (saved: boolean) => void;
}

/** Edits one workflow on its own copies; nothing reaches the back end before Save. */
export function WorkflowEditor({ initial, prompts, integrations, tags, contacts, onDone }: WorkflowEditorProps) {
  const [name, setName] = useState(initial.name);
  const [trigger, setTrigger] = useState<Trigger>(initial.trigger);
  const [condition, setCondition] = useState<ConditionNode>(initial.condition);
  const [steps, setSteps] = useState<Step[]>(Array.isArray(initial.actions) ? initial.actions : []);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const invalid = invalidCombination(trigger, steps);
  const dirty =
    name !== initial.name ||
    trigger !== initial.trigger ||
    condition !== initial.condition ||
    steps !== (Array.isArray(initial.actions) ? initial.actions : steps);
  useUnsavedGuard(dirty && !saving, 'This workflow has edits that are not saved.');

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await BackendApi.workflowUpsert({ ...initial, name, trigger, condition, actions: steps });
      onDone(true);
    } catch (failure) {
      setError(errorText(failure));
      setSaving(false);
    }
  };

  return (
    <div className="editor-card wf-editor">
      <p className="editor-card__title">{initial.id ? `Edit “${initial.name}”` : 'New workflow'}</p>
      <label className="field-label" htmlFor="wf-name">
        Name
      </label>
      <input id="wf-name" className="input" placeholder="e.g. Client A design specs" value={name} onChange={(event) => setName(event.target.value)} />
      <label className="field-label" htmlFor="wf-trigger">
        When
      </label>
      <Select
        id="wf-trigger"
        className="wf-trigger"
        value={trigger}
        options={TRIGGERS.map((t) => ({ value: t.value, label: t.label }))}
        onChange={(value) => setTrigger(value as Trigger)}
      />
      <p className="field-label">If</p>
      <ConditionEditor node={condition} onChange={setCondition} tags={tags} contacts={contacts} depth={0} path="0" />
      <p className="field-label">Do</p>
      <StepList steps={steps} onChange={setSteps} trigger={trigger} prompts={prompts} integrations={integrations} />
      {invalid ? (
        <p className="meta meta--danger">Run-prompt steps need the Recording-finalized trigger — remove them or switch back.</p>
      ) : null}
      {error ? <p className="meta meta--danger">{error}</p> : null}
      <div className="wf-editor__actions">
        <button type="button" className="btn btn--primary" disabled={saving || invalid} onClick={() => void save()}>
          Save
        </button>
        <button type="button" className="btn" disabled={saving} onClick={() => onDone(false)}>
          Cancel
        </button>
      </div>
    </div>
  );
}
