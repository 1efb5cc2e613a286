import { useEffect, useState, type CSSProperties } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { ConfirmDialog } from '../confirm/ConfirmDialog';
import { Field } from '../layout/Field';
import { ErrorLine } from '../layout/MessageLines';
import { refreshTags, useTags, type Tag } from '../state/library';
import { ColorPicker } from '../tags/ColorPicker';
import { TAG_PALETTE } from '../tags/tagLogic';
import { isTagFormDirty, refusedForSessions, tagRowLine, type TagForm } from './tagRules';
import { useUnsavedGuard } from './useUnsavedGuard';

const BLANK: TagForm = { name: '', color: TAG_PALETTE[0], prompt: '', vocab: '' };

function formOf(tag: Tag | undefined): TagForm {
  if (!tag) return BLANK;
  return { name: tag.name, color: tag.color_hex, prompt: tag.prompt_md ?? '', vocab: tag.vocab_md ?? '' };
}

export function TagsSection() {
  const tags = useTags();
  const [target, setTarget] = useState<string | null>(null);
  const [form, setForm] = useState<TagForm>(BLANK);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [stage, setStage] = useState<'initial' | 'detach' | null>(null);
  const [deleteError, setDeleteError] = useState('');
  const [flash, setFlash] = useState('');
  // The colour picker keeps its own text; a new key starts it from the form's colour.
  const [pickerKey, setPickerKey] = useState(0);

  const selected = target === null ? undefined : tags.find((t) => t.id === target);
  const dirty = isTagFormDirty(form, formOf(selected));
  useUnsavedGuard(dirty, 'This tag has unsaved edits.');

  useEffect(() => {
    if (!flash) return;
    const timer = setTimeout(() => setFlash(''), 3000);
    return () => clearTimeout(timer);
  }, [flash]);

  const fill = (tag: Tag | undefined) => {
    setTarget(tag?.id ?? null);
    setForm(formOf(tag));
    setPickerKey((k) => k + 1);
    setError('');
  };

  async function save() {
    setSaving(true);
    setError('');
    const fields = {
      name: form.name.trim(),
      color_hex: form.color,
      prompt_md: form.prompt.trim(),
      vocab_md: form.vocab.trim(),
    };
    try {
      const saved: Tag =
        target === null
          ? await BackendApi.createTag(fields)
          : await BackendApi.updateTag({ id: target, ...fields });
      await refreshTags();
      setTarget(saved?.id ?? target);
      setForm(formOf(saved ?? undefined));
      setPickerKey((k) => k + 1);
      setFlash(`Tag "${fields.name}" ${target === null ? 'created' : 'saved'}.`);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  }

  async function remove(force: boolean) {
    if (target === null) return;
    setDeleteError('');
    try {
      await BackendApi.deleteTag(target, force);
      setStage(null);
      fill(undefined);
      await refreshTags();
    } catch (failure) {
      const text = errorText(failure);
      if (!force && refusedForSessions(text)) setStage('detach');
      else setDeleteError(text);
    }
  }

  const count = selected?.use_count ?? 0;
  const sessions = count === 1 ? 'session' : 'sessions';
  return (
    <div className="tags-section">
      <div className="tags-column" role="list" aria-label="Tags">
        {tags.map((tag) => (
          <button
            key={tag.id}
            type="button"
            role="listitem"
            className={tag.id === target ? 'option-row is-on' : 'option-row'}
            onClick={() => fill(tag)}
          >
            <span className="tag-swatch" style={{ '--tag-color': tag.color_hex } as CSSProperties} />
            <span className="option-row__text">
              <span className="option-row__name">{tag.name}</span>
              <span className="meta">{tagRowLine(tag.use_count, tag.prompt_md ?? '')}</span>
            </span>
          </button>
        ))}
        <button
          type="button"
          className={target === null ? 'option-row option-row--new is-on' : 'option-row option-row--new'}
          onClick={() => fill(undefined)}
        >
          + New tag
        </button>
      </div>
      <div className="tags-form">
        <Field label="Display name" htmlFor="tag-name">
          <input
            id="tag-name"
            type="text"
            style={{ width: 320, maxWidth: '100%' }}
            placeholder="e.g. Weekly stand-up"
            value={form.name}
            onChange={(e) => setForm({ ...form, name: e.target.value })}
          />
        </Field>
        <Field label="Color">
          <ColorPicker key={pickerKey} color={form.color} onChange={(color) => setForm((f) => ({ ...f, color }))} />
        </Field>
        <Field label="Prompt (summary + in-call chat, optional)" htmlFor="tag-prompt">
          <textarea
            id="tag-prompt"
            className="summary-edit"
            style={{ minHeight: 140 }}
            placeholder={'e.g.\nLead with decisions; list action items with owners.\nUse plain English; avoid jargon and acronyms.'}
            value={form.prompt}
            onChange={(e) => setForm({ ...form, prompt: e.target.value })}
          />
        </Field>
        <Field label="Vocabulary (names & terms, optional)" htmlFor="tag-vocab">
          <textarea
            id="tag-vocab"
            style={{ minHeight: 100 }}
            placeholder="Northwind Logistics, NWL, Priya Okonkwo, Project Aurora"
            value={form.vocab}
            onChange={(e) => setForm({ ...form, vocab: e.target.value })}
          />
        </Field>
        <p className="set-row__help">Sent to the transcriber so it spells these correctly. Comma or line-separated.</p>
        <ErrorLine>{error}</ErrorLine>
        {flash ? (
          <p className="saved-flash" role="status">
            ✓ {flash}
          </p>
        ) : null}
        <div className="btn-row">
          <button
            type="button"
            className="btn btn--primary"
            disabled={saving || form.name.trim() === ''}
            onClick={() => void save()}
          >
            {saving ? 'Saving…' : 'Save'}
          </button>
          <button type="button" className="btn" disabled={saving} onClick={() => fill(selected)}>
            Cancel
          </button>
          {target !== null ? (
            <button
              type="button"
              className="btn btn--danger"
              disabled={saving}
              onClick={() => {
                setDeleteError('');
                setStage('initial');
              }}
            >
              Delete tag
            </button>
          ) : null}
        </div>
      </div>
      {stage === 'initial' ? (
        <ConfirmDialog
          title={`Delete tag "${selected?.name ?? ''}"?`}
          body={
            <>
              This removes the tag from your library. It can't be undone.
              {count > 0 ? (
                <>
                  {' '}
                  <strong>
                    {count} {sessions}
                  </strong>{' '}
                  {count === 1 ? 'references' : 'reference'} this tag and will need to be detached first.
                </>
              ) : null}
              <ErrorLine>{deleteError}</ErrorLine>
            </>
          }
          confirmLabel="Delete tag"
          danger
          onCancel={() => setStage(null)}
          onConfirm={() => remove(false)}
        />
      ) : null}
      {stage === 'detach' ? (
        <ConfirmDialog
          title="Detach and delete?"
          body={
            <>
              <strong>{count}</strong> {sessions} still reference this tag. Detach the tag from those sessions and delete
              it anyway?
              <ErrorLine>{deleteError}</ErrorLine>
            </>
          }
          confirmLabel="Detach & delete"
          danger
          onCancel={() => setStage(null)}
          onConfirm={() => remove(true)}
        />
      ) : null}
    </div>
  );
}
