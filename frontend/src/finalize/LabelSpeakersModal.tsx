import { useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { ParticipantsPanel } from '../participants/ParticipantsPanel';
import { onLibraryChanged } from '../state/library';
import { needsReview, type SpeakerRow } from '../session/useSessionData';
import { closeLabelSpeakers, useLabelSpeakers } from './labelSpeakers';
import { continueLater } from './SessionStatusToast';

const NO_INVITEES: never[] = [];

/**
 * The dialog the "Label speakers" action opens. Closing it in any way lets the pipeline go on
 * past the label gate.
 */
export function LabelSpeakersModal() {
  const { open, sessionId, title } = useLabelSpeakers();
  const [speakers, setSpeakers] = useState<SpeakerRow[]>([]);
  const [recordingKind, setRecordingKind] = useState<string | null>(null);
  const dialog = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setRecordingKind(null);
    if (!open || !sessionId) return;
    let live = true;
    BackendApi.sessionMetaGet(sessionId).then(
      (meta) => live && setRecordingKind((meta as { recording_kind?: string | null } | null)?.recording_kind ?? null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [open, sessionId]);

  useEffect(() => {
    if (!open || !sessionId) return;
    let live = true;
    const fetch = () => {
      BackendApi.listSessionSpeakers(sessionId).then(
        (rows: SpeakerRow[] | null) => live && setSpeakers(Array.isArray(rows) ? rows : []),
        () => live && setSpeakers([]),
      );
    };
    fetch();
    const stop = onLibraryChanged((change) => {
      if (!change.session_id || change.session_id === sessionId) fetch();
    });
    return () => {
      live = false;
      stop();
    };
  }, [open, sessionId]);

  // Keyboard users start inside the dialog, never behind it on the page: the dialog takes the
  // focus when it opens, and Tab goes on to its first speaker.
  useEffect(() => {
    if (open && sessionId) dialog.current?.focus();
  }, [open, sessionId]);

  if (!open || !sessionId) return null;
  const close = () => {
    continueLater(sessionId, title);
    closeLabelSpeakers();
  };
  const allLabelled = speakers.length > 0 && !speakers.some(needsReview);
  return (
    <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && close()}>
      <div
        ref={dialog}
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="label-speakers-title"
        tabIndex={-1}
        style={{ width: 460, maxHeight: '85vh', overflowY: 'auto' }}>
        <h2 className="modal__title" id="label-speakers-title">
          Label speakers
        </h2>
        <ParticipantsPanel
          sessionId={sessionId}
          title={title}
          diarizationUnavailable={false}
          recordingKind={recordingKind}
          invitees={NO_INVITEES}
          onChanged={() => {}}
        />
        <div className="modal__actions">
          <button type="button" className={allLabelled ? 'btn btn--primary' : 'btn'} onClick={close}>
            {allLabelled ? 'Save' : 'Finish later'}
          </button>
        </div>
      </div>
    </div>
  );
}
