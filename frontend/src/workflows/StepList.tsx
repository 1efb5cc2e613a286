import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { Select } from '../controls/Select';
import { moveStep, type Step, type Trigger } from './workflowModel';

export interface Named {
  id: string;
  name: string;
}

export interface StepListProps {
  steps: Step[];
  onChange: (steps: Step[]) => void;
  trigger: Trigger;
  prompts: Named[];
  integrations: Named[];
}

const NO_DESTINATIONS = 'No destinations — add one in Settings → Integrations.';

function RunPromptEditor({
  step,
  onChange,
  prompts,
  integrations,
  index,
}: {
  step: Extract<Step, { type: 'run_prompt' }>;
  onChange: (step: Step) => void;
  prompts: Named[];
  integrations: Named[];
  index: number;
}) {
  const chooseFolder = async () => {
    try {
      const path: unknown = await BackendApi.pickDirectory('workflow-output');
      if (typeof path === 'string' && path !== '') onChange({ ...step, write_to_dir: path });
    } catch {
      // A picker that did not open leaves the step as it was.
    }
  };
  return (
    <div className="wf-step__body">
      <div className="wf-step__line">
        Run prompt{' '}
        <Select
          id={`wf-prompt-${index}`}
          ariaLabel="Prompt"
          value={step.prompt_id}
          options={[{ value: '', label: 'Choose a prompt…' }, ...prompts.map((p) => ({ value: p.id, label: p.name }))]}
          onChange={(value) => onChange({ ...step, prompt_id: value })}
        />
      </div>
      <p className="meta">Output is stored with the session (Analyzer).</p>
      <div className="wf-step__line">
        also send to{' '}
        {integrations.length === 0 ? (
          <span className="meta">{NO_DESTINATIONS}</span>
        ) : (
          <Select
            id={`wf-also-${index}`}
            ariaLabel="Also send to integration"
            value={step.send_to_integration ?? ''}
            options={[{ value: '', label: '—' }, ...integrations.map((i) => ({ value: i.id, label: i.name }))]}
            onChange={(value) => onChange({ ...step, send_to_integration: value === '' ? null : value })}
          />
        )}
      </div>
      <div className="wf-step__line">
        also write to folder{' '}
        {step.write_to_dir ? (
          <>
            <code className="wf-step__path">{step.write_to_dir}</code>
            <button type="button" className="btn btn--tiny" title="Clear folder" aria-label="Clear folder" onClick={() => onChange({ ...step, write_to_dir: null })}>
              ✕
            </button>
          </>
        ) : (
          <button type="button" className="btn btn--tiny" onClick={() => void chooseFolder()}>
            Choose folder…
          </button>
        )}
      </div>
    </div>
  );
}

/** The steps of a workflow in execution order, with moving, removing and adding. */
export function StepList({ steps, onChange, trigger, prompts, integrations }: StepListProps) {
  const [choosing, setChoosing] = useState(false);
  const replace = (index: number, step: Step) => onChange(steps.map((s, i) => (i === index ? step : s)));
  const add = (step: Step) => {
    onChange([...steps, step]);
    setChoosing(false);
  };
  return (
    <div className="wf-steps">
      {steps.map((step, index) => (
        <div key={index} className="wf-step">
          <span className="wf-step__n">{`${index + 1}.`}</span>
          {step.type === 'run_prompt' ? (
            <RunPromptEditor step={step} onChange={(next) => replace(index, next)} prompts={prompts} integrations={integrations} index={index} />
          ) : (
            <div className="wf-step__body">
              <div className="wf-step__line">
                Send to{' '}
                {integrations.length === 0 ? (
                  <span className="meta">{NO_DESTINATIONS}</span>
                ) : (
                  <Select
                    id={`wf-push-${index}`}
                    ariaLabel="Integration"
                    value={step.integration_id}
                    options={[{ value: '', label: 'Choose a destination…' }, ...integrations.map((i) => ({ value: i.id, label: i.name }))]}
                    onChange={(value) => replace(index, { type: 'push_integration', integration_id: value })}
                  />
                )}
              </div>
              {trigger !== 'finalized' ? (
                <p className="meta">Sends event details only (recording content isn't available for this trigger).</p>
              ) : null}
            </div>
          )}
          <span className="wf-step__moves">
            <button type="button" className="btn btn--tiny" title="Move up" aria-label="Move up" disabled={index === 0} onClick={() => onChange(moveStep(steps, index, -1))}>
              ↑
            </button>
            <button
              type="button"
              className="btn btn--tiny"
              title="Move down"
              aria-label="Move down"
              disabled={index === steps.length - 1}
              onClick={() => onChange(moveStep(steps, index, 1))}
            >
              ↓
            </button>
            <button type="button" className="btn btn--tiny" title="Remove step" aria-label="Remove step" onClick={() => onChange(steps.filter((_, i) => i !== index))}>
              ✕
            </button>
          </span>
        </div>
      ))}
      <div className="wf-step__line">
        <button type="button" className="btn btn--tiny" aria-expanded={choosing} onClick={() => setChoosing((v) => !v)}>
          + step
        </button>
        {choosing ? (
          <>
            {trigger === 'finalized' ? (
              <button
                type="button"
                className="btn btn--tiny"
                onClick={() => add({ type: 'run_prompt', prompt_id: '', send_to_integration: null, write_to_dir: null })}
              >
                Run prompt
              </button>
            ) : null}
            <button type="button" className="btn btn--tiny" onClick={() => add({ type: 'push_integration', integration_id: integrations[0]?.id ?? '' })}>
              Send to integration
            </button>
          </>
        ) : null}
      </div>
    </div>
  );
}
