import { useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { MarkdownEditor } from '../controls/MarkdownEditor';
import { showToast } from '../toasts/toastStore';

const SAVE_AFTER_MS = 500;

export interface NotesTabProps {
  sessionId: string;
  message: string | null;
  onMessage: (text: string | null) => void;
}

/**
 * The session's notes in the Markdown editor. Edits are saved half a second after the last
 * keystroke, and at once when the window is hidden or the page goes away, so nothing typed is
 * lost.
 */
export function NotesTab({ sessionId, message, onMessage }: NotesTabProps) {
  const [notes, setNotes] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const pending = useRef<{ sessionId: string; markdown: string } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latestMessage = useRef(onMessage);
  latestMessage.current = onMessage;

  useEffect(() => {
    let live = true;
    setNotes(null);
    setLoadError(null);
    BackendApi.sessionNotesLoad(sessionId).then(
      (markdown: string | null) => live && setNotes(markdown ?? ''),
      (error: unknown) => live && setLoadError(errorText(error)),
    );
    return () => {
      live = false;
    };
  }, [sessionId]);

  useEffect(() => {
    const flush = () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      const edit = pending.current;
      pending.current = null;
      if (!edit) return;
      BackendApi.sessionNotesSave(edit.sessionId, edit.markdown).catch((error: unknown) => {
        console.error('notes save failed', error);
        showToast({ id: `notes-save-${edit.sessionId}`, severity: 'error', title: 'Notes could not be saved', body: errorText(error) });
      });
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      flush();
    };
  }, [sessionId]);

  const edit = (markdown: string) => {
    setNotes(markdown);
    if (loadError) return;
    pending.current = { sessionId, markdown };
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      const latest = pending.current;
      pending.current = null;
      if (!latest) return;
      BackendApi.sessionNotesSave(latest.sessionId, latest.markdown).catch((error: unknown) =>
        latestMessage.current(errorText(error)),
      );
    }, SAVE_AFTER_MS);
  };

  if (loadError) {
    return <p className="meta meta--danger">These notes could not be opened. {loadError}</p>;
  }
  return (
    <div className="notes-tab">
      <MarkdownEditor value={notes ?? ''} onChange={edit} minHeight={260} editable={notes !== null} />
      {message ? <p className="meta meta--danger">{message}</p> : null}
    </div>
  );
}
