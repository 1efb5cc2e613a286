import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { refreshTags, type Tag } from '../state/library';

export interface TagSettingsDialogProps {
  tag: Tag;
  onClose: () => void;
  onSaved?: (tag: Tag) => void;
}

/** Edits the prompt and the vocabulary that a tag brings to its meetings. */
export function TagSettingsDialog({ tag, onClose, onSaved }: TagSettingsDialogProps) {
  const [prompt, setPrompt] = useState(tag.prompt_md ?? '');
  const [vocab, setVocab] = useState(tag.vocab_md ?? '');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const updated = (await BackendApi.updateTag({ id: tag.id, prompt_md: prompt.trim(), vocab_md: vocab.trim() })) as Tag;
      void refreshTags();
      onSaved?.(updated);
      onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div className="modal" role="dialog" aria-modal="true" aria-label={`Tag settings — ${tag.name}`}>
        <h2 className="modal__title">Tag settings — {tag.name}</h2>
        <div className="modal__body">
          <label className="field-label field-label--strong" htmlFor="tag-prompt">
            Prompt
          </label>
          <p className="hint">
            Instructions for the AI (summary + in-call chat). Wrapped in <code>&lt;tag_directives&gt;</code>; cannot
            override the engine's role or output schema.
          </p>
          <textarea
            id="tag-prompt"
            className="summary-edit"
            style={{ minHeight: 140 }}
            value={prompt}
            placeholder={'e.g.\nUse "Northwind Logistics", never "NWL".\nAction items must name the responsible owner.'}
            onChange={(event) => setPrompt(event.target.value)}
          />
          <label className="field-label field-label--strong" htmlFor="tag-vocab">
            Vocabulary
          </label>
          <p className="hint">Names &amp; terms to spell correctly. Sent to the transcriber so it hears them right. Comma or line-separated.</p>
          <textarea
            id="tag-vocab"
            className="summary-edit"
            style={{ minHeight: 100 }}
            value={vocab}
            placeholder="Northwind Logistics, NWL, Priya Okonkwo, Project Aurora"
            onChange={(event) => setVocab(event.target.value)}
          />
          {error ? <p className="meta meta--danger">{error}</p> : null}
        </div>
        <div className="modal__actions">
          <button type="button" className="btn btn--primary" disabled={saving} onClick={() => void save()}>
            Save
          </button>
          <button type="button" className="btn" disabled={saving} onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
