import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import type { Tag } from '../state/library';
import { TagCombobox } from '../tags/TagCombobox';
import { TagToggleChip } from '../tags/TagToggleChip';
import { expectedSpeakers, fileNameOf, importDisplayTitle, importRefusalText } from './newMeeting';

export interface NewMeetingDialogProps {
  tags: Tag[];
  onClose: () => void;
  onCreated: (sessionId: string) => void;
  onImported: (sessionId: string, title: string) => void;
}

interface QualityWarning {
  sessionId: string;
  title: string;
  note: string;
}

/** Adds a meeting without recording it: from notes, from an audio file, or both. */
export function NewMeetingDialog({ tags, onClose, onCreated, onImported }: NewMeetingDialogProps) {
  const [title, setTitle] = useState('');
  const [notes, setNotes] = useState('');
  const [chosen, setChosen] = useState<string[]>([]);
  const [offered, setOffered] = useState<Tag[]>(tags);
  const [audioPath, setAudioPath] = useState<string | null>(null);
  const [speakers, setSpeakers] = useState('');
  const [busy, setBusy] = useState(false);
  // Each refusal is shown beside the button that met it: the picker's beside "Choose audio…", the
  // import's beside "Import & transcribe", where the eye is and the scrolling form cannot hide it.
  const [error, setError] = useState<string | null>(null);
  const [pickError, setPickError] = useState<string | null>(null);
  const [warning, setWarning] = useState<QualityWarning | null>(null);

  const blank = notes.trim() === '' && !audioPath;

  const submit = async () => {
    if (blank) {
      setError('Add notes or an audio file.');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      if (audioPath) {
        const answer = (await BackendApi.importAudioMeeting({
          title: title.trim() || null,
          notes_md: notes,
          tag_ids: chosen,
          audio_path: audioPath,
          expected_speakers: expectedSpeakers(speakers),
        })) as { session_id: string; quality_ok: boolean; quality_note: string };
        const shown = importDisplayTitle(title, audioPath);
        if (answer.quality_ok) {
          onImported(answer.session_id, shown);
          return;
        }
        setWarning({ sessionId: answer.session_id, title: shown, note: answer.quality_note });
        setBusy(false);
      } else {
        const sessionId = (await BackendApi.createNoteSession({ title: title.trim() || null, notes_md: notes, tag_ids: chosen })) as string;
        onCreated(sessionId);
      }
    } catch (failure) {
      setError(audioPath ? importRefusalText(failure, audioPath) : errorText(failure));
      setBusy(false);
    }
  };

  if (warning) {
    // Closing the warning keeps the imported meeting, with its title, notes and tags, in the library unfinished.
    return (
      <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
        <div className="modal" role="dialog" aria-modal="true" style={{ maxWidth: 480 }}>
          <h2 className="modal__title">Audio looks rough</h2>
          <div className="modal__body">
            <p>{warning.note}.</p>
            <p>
              Tavik can still transcribe it, but accuracy and speaker separation will be<strong> best-effort</strong>. Continue?
            </p>
          </div>
          <div className="modal__actions">
            <button type="button" className="btn" onClick={onClose}>
              Cancel
            </button>
            <button type="button" className="btn btn--primary" onClick={() => onImported(warning.sessionId, warning.title)}>
              Transcribe anyway
            </button>
          </div>
        </div>
      </div>
    );
  }

  return (
    <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && !busy && onClose()}>
      <div className="modal new-meeting" role="dialog" aria-modal="true" aria-label="New meeting" style={{ maxWidth: 620, width: '90%' }}>
        <h2 className="modal__title">New meeting</h2>
        {/* The form scrolls inside the dialog, so its buttons stay on screen in a short window. */}
        <div className="new-meeting__body">
          <p className="meta">
            Add a meeting from notes, an uploaded audio file (iPhone Voice Memo, another app…), or both. Audio is transcribed,
            diarized, and summarized; notes and transcript fold into search + Q&amp;A.
          </p>
          <div className="field">
            <label className="field-label" htmlFor="new-meeting-title">
              Title (optional)
            </label>
            <input
              id="new-meeting-title"
              autoFocus
              disabled={busy}
              placeholder="e.g. Vendor sync — pricing"
              value={title}
              onChange={(event) => setTitle(event.target.value)}
            />
          </div>
          <div className="field">
            <span className="field-label">Audio file (optional)</span>
            <div className="new-meeting__file">
              <button
                type="button"
                className="btn"
                disabled={busy}
                onClick={() => {
                  setPickError(null);
                  BackendApi.pickImportAudio().then(
                    (picked: unknown) => {
                      if (typeof picked === 'string' && picked !== '') {
                        setAudioPath(picked);
                        setError(null);
                      }
                    },
                    (failure: unknown) => setPickError(errorText(failure)),
                  );
                }}
              >
                {audioPath ? 'Change…' : 'Choose audio…'}
              </button>
              {audioPath ? (
                <>
                  <span className="new-meeting__file-name">{fileNameOf(audioPath)}</span>
                  <button type="button" className="btn-link" title="Remove" disabled={busy} onClick={() => setAudioPath(null)}>
                    ✕
                  </button>
                </>
              ) : null}
              {pickError ? (
                <p className="meta meta--danger new-meeting__refusal" role="alert">
                  {pickError}
                </p>
              ) : null}
            </div>
          </div>
          {audioPath ? (
            <div className="field">
              <label className="field-label" htmlFor="new-meeting-speakers">
                Speakers
              </label>
              <input
                id="new-meeting-speakers"
                type="number"
                min={1}
                max={20}
                disabled={busy}
                placeholder="Auto-detect"
                value={speakers}
                onChange={(event) => setSpeakers(event.target.value)}
              />
              <p className="hint">Set when you know how many people spoke; improves voice separation.</p>
            </div>
          ) : null}
          <div className="field">
            <label className="field-label" htmlFor="new-meeting-notes">
              Notes {audioPath ? '(optional)' : ''}
            </label>
            <textarea
              id="new-meeting-notes"
              disabled={busy}
              placeholder="Paste or type your meeting notes…"
              style={{ minHeight: 220, resize: 'vertical' }}
              value={notes}
              onChange={(event) => setNotes(event.target.value)}
            />
          </div>
          <div className="field">
            <span className="field-label">Tags</span>
            <div className="new-meeting__tags">
              {offered.map((tag) => {
                const on = chosen.includes(tag.id);
                return (
                  <TagToggleChip
                    key={tag.id}
                    tag={tag}
                    on={on}
                    onClass=""
                    disabled={busy}
                    onToggle={() => setChosen((was) => (on ? was.filter((id) => id !== tag.id) : [...was, tag.id]))}
                  />
                );
              })}
              <TagCombobox
                exclude={offered.map((tag) => tag.id)}
                onPick={(tag) => {
                  setOffered((was) => (was.some((t) => t.id === tag.id) ? was : [...was, tag]));
                  setChosen((was) => (was.includes(tag.id) ? was : [...was, tag.id]));
                }}
              />
            </div>
          </div>
        </div>
        <div className="modal__actions">
          <button type="button" className="btn" onClick={onClose} disabled={busy}>
            Cancel
          </button>
          <button type="button" className="btn btn--primary" disabled={busy || blank} onClick={() => void submit()}>
            {busy ? (audioPath ? 'Importing…' : 'Creating…') : audioPath ? 'Import & transcribe' : 'Create'}
          </button>
          {error ? (
            <p className="meta meta--danger new-meeting__refusal" role="alert">
              {error}
            </p>
          ) : null}
        </div>
      </div>
    </div>
  );
}
