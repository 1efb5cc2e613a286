import { useCallback, useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { Select } from '../controls/Select';
import { ErrorLine } from '../layout/MessageLines';
import { Field } from '../layout/Field';
import { MarkdownView } from '../markdown/MarkdownView';
import {
  canDelete,
  canRename,
  canReset,
  canSaveInPlace,
  defaultPromptId,
  isPromptDirty,
  promptSaveProblem,
  STANDARD_PROMPT_ID,
  type Prompt,
} from './promptRules';
import { SAMPLE_SUMMARIES } from './sampleSummaries';
import { useUnsavedGuard } from './useUnsavedGuard';

export function PromptsSection({ settings }: { settings: Record<string, unknown> }) {
  const [prompts, setPrompts] = useState<Prompt[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [directive, setDirective] = useState('');
  const [error, setError] = useState('');
  const [saveAs, setSaveAs] = useState<string | null>(null);
  const selected = prompts.find((p) => p.id === selectedId) ?? null;
  const dirty = isPromptDirty(selected, name, directive);
  useUnsavedGuard(dirty, 'This prompt has unsaved edits.');

  // Every failure of this section is shown in it, not only those of saving.
  const load = useCallback(async (select?: string | null) => {
    try {
      const list: Prompt[] = (await BackendApi.listPrompts()) ?? [];
      setPrompts(list);
      setSelectedId((previous) => {
        const chosen =
          list.find((p) => p.id === select) ?? list.find((p) => p.id === previous) ?? list[0] ?? null;
        setName(chosen?.name ?? '');
        setDirective(chosen?.directive_md ?? '');
        return chosen?.id ?? null;
      });
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const attempt = async (work: () => Promise<unknown>) => {
    setError('');
    try {
      await work();
      return true;
    } catch (failure) {
      setError(errorText(failure));
      return false;
    }
  };

  async function choose(id: string) {
    if (id === selectedId) return;
    if (dirty) {
      const yes = await askConfirm({
        title: 'Discard unsaved changes?',
        body: 'This prompt has unsaved edits.',
        confirmLabel: 'Discard',
        danger: true,
      });
      if (!yes) return;
    }
    const next = prompts.find((p) => p.id === id);
    setSelectedId(id);
    setName(next?.name ?? '');
    setDirective(next?.directive_md ?? '');
    setSaveAs(null);
    setError('');
  }

  async function save() {
    if (!selected) return;
    const problem = promptSaveProblem(selected, directive);
    if (problem) {
      setError(problem);
      return;
    }
    if (
      await attempt(() =>
        BackendApi.savePrompt({
          id: selected.id,
          name: canRename(selected) ? name.trim() : selected.name,
          directive_md: directive.trim(),
          output: selected.output,
        }),
      )
    )
      await load(selected.id);
  }

  async function reset() {
    if (!selected) return;
    const yes = await askConfirm({
      title: 'Reset to default?',
      body: 'Your edits will be replaced with the built-in Summarizer prompt.',
      confirmLabel: 'Reset',
      danger: true,
    });
    if (yes && (await attempt(() => BackendApi.resetPrompt(selected.id)))) await load(selected.id);
  }

  async function saveAsNew() {
    if (!selected || saveAs === null || saveAs.trim() === '') return;
    const newName = saveAs.trim();
    let saved: Prompt | null = null;
    const ok = await attempt(async () => {
      saved = await BackendApi.savePrompt({
        id: null,
        name: newName,
        directive_md: directive.trim(),
        output: selected.output,
      });
    });
    if (!ok) return;
    setSaveAs(null);
    await load((saved as Prompt | null)?.id ?? null);
  }

  async function remove() {
    if (!selected) return;
    const yes = await askConfirm({
      title: 'Delete this prompt?',
      body: `"${selected.name}" will be removed.`,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (yes && (await attempt(() => BackendApi.deletePrompt(selected.id)))) await load(STANDARD_PROMPT_ID);
  }

  const defaultId = defaultPromptId(settings);
  const sample = selected?.builtin ? SAMPLE_SUMMARIES[selected.id] : undefined;
  return (
    <>
      <p className="set-group__hint">
        Prompts control what Tavik writes about a meeting. The default summary prompt runs automatically after each
        recording; any prompt can be run on demand from the Analyzer.
      </p>
      <Field label="Prompt">
        <Select
          className="set-select"
          ariaLabel="Prompt"
          value={selectedId ?? ''}
          options={prompts.map((p) => ({ value: p.id, label: p.id === defaultId ? `${p.name} · default` : p.name }))}
          onChange={(id) => void choose(id)}
        />
      </Field>
      {selected ? null : <ErrorLine>{error}</ErrorLine>}
      {selected ? (
        <div className="prompt-form">
          <Field label="Name" htmlFor="prompt-name">
            <input
              id="prompt-name"
              type="text"
              disabled={!canRename(selected)}
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </Field>
          <Field label="Describe what this analysis should produce" htmlFor="prompt-directive">
            <textarea
              id="prompt-directive"
              rows={10}
              value={directive}
              onChange={(e) => setDirective(e.target.value)}
            />
          </Field>
          <ErrorLine>{error}</ErrorLine>
          <div className="btn-row">
            {canSaveInPlace(selected) ? (
              <button type="button" className="btn btn--primary" disabled={!dirty} onClick={() => void save()}>
                Save
              </button>
            ) : null}
            {canReset(selected) ? (
              <button type="button" className="btn" onClick={() => void reset()}>
                Reset to default
              </button>
            ) : null}
            <button type="button" className="btn" onClick={() => setSaveAs('')}>
              Save as…
            </button>
            {canDelete(selected) ? (
              <button type="button" className="btn btn--danger" onClick={() => void remove()}>
                Delete
              </button>
            ) : null}
            {selected.id !== defaultId ? (
              <button
                type="button"
                className="btn"
                onClick={() => void attempt(() => BackendApi.setDefaultSummaryPrompt(selected.id))}
              >
                Default for summaries
              </button>
            ) : null}
          </div>
          {saveAs !== null ? (
            <div className="btn-row">
              <input
                type="text"
                autoFocus
                aria-label="New prompt name"
                placeholder="New prompt name"
                value={saveAs}
                onChange={(e) => setSaveAs(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void saveAsNew();
                }}
              />
              <button
                type="button"
                className="btn btn--primary"
                disabled={saveAs.trim() === ''}
                onClick={() => void saveAsNew()}
              >
                Save
              </button>
              <button type="button" className="btn" onClick={() => setSaveAs(null)}>
                Cancel
              </button>
            </div>
          ) : null}
          {sample ? (
            <details className="set-group__details">
              <summary className="set-group__summary">See an example</summary>
              <div className="inset-box">
                <MarkdownView text={sample} />
              </div>
            </details>
          ) : null}
        </div>
      ) : null}
    </>
  );
}
