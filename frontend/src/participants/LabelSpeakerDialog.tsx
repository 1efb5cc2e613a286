import { useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { Select } from '../controls/Select';
import { useNerdMode } from '../gates/featureGates';
import type { SpeakerRow } from '../session/useSessionData';
import type { Voiceprint } from '../settings/voiceprintRules';
import { showToast } from '../toasts/toastStore';
import { ME_CHOICE, labelChoices, loadVoiceprints, playableUrl } from './voiceprintChoices';

export interface LabelSpeakerDialogProps {
  sessionId: string;
  row: SpeakerRow;
  onClose: () => void;
  onSaved: () => Promise<void> | void;
}

/** A save that went through only in part: the user reads why in a warning toast. */
function partialSaveToast(sessionId: string, row: SpeakerRow, text: string): void {
  showToast({ id: `speaker-label:${sessionId}:${row.cluster_id}`, severity: 'warning', title: 'Speaker labelled', body: text, autoDismissMs: 10_000 });
}

/** Names one voice cluster: hear it, pick a known voice or type a name, optionally save a voiceprint. */
export function LabelSpeakerDialog({ sessionId, row, onClose, onSaved }: LabelSpeakerDialogProps) {
  const nerd = useNerdMode();
  const [name, setName] = useState(row.is_user_labeled ? row.display_name : '');
  const [email, setEmail] = useState(row.email ?? '');
  const [saveVoiceprint, setSaveVoiceprint] = useState(!row.mixed_voices);
  const [checkPast, setCheckPast] = useState(false);
  const [busy, setBusy] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [voices, setVoices] = useState<Voiceprint[] | null>(null);
  const [chosen, setChosen] = useState('');
  const [clipUrl, setClipUrl] = useState<string | null>(null);
  const [clipLoading, setClipLoading] = useState(false);
  const [clipError, setClipError] = useState<string | null>(null);
  const [sample, setSample] = useState<string | null>(row.sample_text ?? null);
  const audio = useRef<HTMLAudioElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const kept = useRef<string | null>(null);

  useEffect(() => {
    nameField.current?.focus();
    void loadVoiceprints().then(setVoices);
    BackendApi.sessionSpeakerSampleText(sessionId, row.cluster_id).then(
      (text) => typeof text === 'string' && text.trim() !== '' && setSample(text),
      () => {},
    );
    return () => {
      if (kept.current) URL.revokeObjectURL(kept.current);
      kept.current = null;
    };
  }, [sessionId, row.cluster_id]);

  const play = async () => {
    const element = audio.current;
    if (clipUrl && element) {
      element.currentTime = 0;
      element.play()?.catch(() => {});
      return;
    }
    // Started inside the click: the web view lets a media element play on its own later only
    // once the user has started it, and the clip arrives after the click is over.
    element?.play()?.catch(() => {});
    setClipLoading(true);
    setClipError(null);
    try {
      const bytes = (await BackendApi.sessionSpeakerSampleAudioBytes(sessionId, row.cluster_id)) as ArrayBuffer;
      const url = playableUrl(bytes, 'audio/wav');
      if (kept.current) URL.revokeObjectURL(kept.current);
      kept.current = url;
      setClipUrl(url);
    } catch (failure) {
      setClipError(errorText(failure));
    } finally {
      setClipLoading(false);
    }
  };

  // The clip plays as soon as it is there.
  useEffect(() => {
    if (clipUrl) audio.current?.play()?.catch(() => {});
  }, [clipUrl]);

  const choose = (value: string) => {
    setChosen(value);
    if (value === ME_CHOICE) {
      setName('Me');
      setEmail('');
      setSaveVoiceprint(true);
    } else if (value !== '') {
      const voice = voices?.find((v) => v.id === value);
      if (!voice) return;
      setName(voice.display_name);
      setEmail(voice.email ?? '');
      setSaveVoiceprint(true);
    }
  };

  const save = async () => {
    setBusy(true);
    setError(null);
    const mail = email.trim() === '' ? null : email.trim();
    let partial: string | null = null;
    try {
      if (saveVoiceprint) {
        let enrolled = false;
        try {
          await BackendApi.enrollVoiceprintFromSpeaker({
            session_id: sessionId,
            cluster_id: row.cluster_id,
            display_name: name,
            email: mail,
            allow_mixed: row.mixed_voices === true,
          });
          enrolled = true;
        } catch (failure) {
          // The name is never lost: it is saved without a voiceprint.
          partial = `Saved name. Voiceprint enrollment skipped: ${errorText(failure)}`;
          await BackendApi.setSessionSpeakerLabel(sessionId, row.cluster_id, name, mail);
        }
        if (enrolled && checkPast) {
          setScanning(true);
          try {
            await BackendApi.rematchAllSessions();
          } catch (failure) {
            partial = `Voiceprint saved. Past-meeting scan failed: ${errorText(failure)}`;
          } finally {
            setScanning(false);
          }
        }
      } else {
        await BackendApi.setSessionSpeakerLabel(sessionId, row.cluster_id, name, mail);
      }
      if (partial !== null) partialSaveToast(sessionId, row, partial);
      await onSaved();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  const clearLabel = async () => {
    setBusy(true);
    setError(null);
    try {
      await BackendApi.setSessionSpeakerLabel(sessionId, row.cluster_id, '', null);
      await onSaved();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  const removeCluster = async () => {
    const yes = await askConfirm({
      title: 'Remove this voice cluster?',
      body: 'The segments revert to no-speaker. You can re-cluster later via Re-diarize.',
      confirmLabel: 'Remove',
      danger: true,
    });
    if (!yes) return;
    setBusy(true);
    setError(null);
    try {
      await BackendApi.removeSpeakerCluster(sessionId, row.cluster_id);
      await onSaved();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  return (
    <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && !busy && onClose()}>
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby="label-speaker-title" style={{ width: 460 }}>
        <h2 className="modal__title" id="label-speaker-title">
          Label speaker
        </h2>
        {sample ? (
          <p className="meta speaker-sample">
            Sample: <em>“{sample}”</em>
          </p>
        ) : null}
        {/* A row of its own: the fields below start on the next line, with their own spacing. */}
        <div className="speaker-clip-row">
          <button
            type="button"
            className="btn"
            title="Play a ~5s clip of this speaker so you can ID the voice before naming them."
            disabled={busy || clipLoading}
            onClick={() => void play()}
          >
            {clipLoading ? 'Loading…' : clipUrl ? '▶ Play again' : '▶ Play sample audio'}
          </button>
          {/* Always there, so that the click that asks for the clip can start it (see play). */}
          <audio ref={audio} className="speaker-clip" src={clipUrl ?? undefined} controls={clipUrl !== null} hidden={clipUrl === null} />
        </div>
        {clipError !== null ? <p className="meta meta--danger">{clipError}</p> : null}
        {voices !== null ? (
          <label className="field">
            <span className="field__label">Match to existing voice</span>
            <Select
              value={chosen}
              ariaLabel="Match this voice to someone already known"
              className="field__control speaker-voiceprint"
              options={labelChoices(voices)}
              disabled={busy}
              onChange={choose}
            />
          </label>
        ) : null}
        <label className="field">
          <span className="field__label">Name</span>
          <input
            ref={nameField}
            className="field__control"
            placeholder="e.g. Sam Perkins"
            value={name}
            disabled={busy}
            onChange={(event) => setName(event.target.value)}
          />
        </label>
        <label className="field">
          <span className="field__label">Email (optional)</span>
          <input
            type="email"
            className="field__control"
            placeholder="sam@example.com"
            value={email}
            disabled={busy}
            onChange={(event) => setEmail(event.target.value)}
          />
        </label>
        <label className="check">
          <input type="checkbox" checked={saveVoiceprint} disabled={busy} onChange={(event) => setSaveVoiceprint(event.target.checked)} />
          Save voiceprint for future meetings
        </label>
        <p className="meta">
          Stores an encrypted voice embedding in the vault so Tavik can recognize this person automatically.{' '}
          {nerd
            ? 'You can delete it any time in Settings → Voiceprints.'
            : 'You can delete it any time: turn on Nerd Mode in Settings → Display, then open Voiceprints.'}
        </p>
        {row.mixed_voices ? (
          <p className="enroll-mixed-warning">
            This group does not read as one clear voice, so a saved voiceprint could match more than one person. Save it anyway if you know it is one speaker.
          </p>
        ) : null}
        <label className={saveVoiceprint ? 'check' : 'check check--muted'}>
          <input
            type="checkbox"
            checked={checkPast}
            disabled={busy || !saveVoiceprint}
            onChange={(event) => setCheckPast(event.target.checked)}
          />
          Also check past meetings for this person
        </label>
        <p className="meta">
          Scans every past recording for unlabeled speakers that match this voiceprint and labels them. Diarization isn't perfect, so mistakes are always possible — review the results. Can take a few minutes if you have many meetings.
        </p>
        {scanning ? <p className="meta">Scanning past meetings… this can take a few minutes.</p> : null}
        {error !== null ? <p className="meta meta--danger">{error}</p> : null}
        <div className="modal__actions">
          <button
            type="button"
            className="btn btn--danger"
            title="Drop this cluster from the session — segments revert to no-speaker. Re-diarize re-clusters."
            disabled={busy}
            onClick={() => void removeCluster()}
          >
            Remove cluster
          </button>
          {row.is_user_labeled ? (
            <button type="button" className="btn" disabled={busy} onClick={() => void clearLabel()}>
              Clear label
            </button>
          ) : null}
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn--primary" disabled={busy || name.trim() === ''} onClick={() => void save()}>
            {scanning ? 'Scanning…' : busy ? 'Saving…' : 'Save'}
          </button>
        </div>
      </div>
    </div>
  );
}
