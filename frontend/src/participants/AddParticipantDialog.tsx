import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { Select } from '../controls/Select';
import type { Voiceprint } from '../settings/voiceprintRules';
import { loadVoiceprints, voiceLabel } from './voiceprintChoices';

export interface AddParticipantDialogProps {
  sessionId: string;
  presetName: string;
  onClose: () => void;
  onSaved: () => Promise<void> | void;
}

/** Adds a participant with no audio of their own, optionally linked to a saved voice. */
export function AddParticipantDialog({ sessionId, presetName, onClose, onSaved }: AddParticipantDialogProps) {
  const [name, setName] = useState(presetName);
  const [email, setEmail] = useState('');
  const [voiceId, setVoiceId] = useState('');
  const [voices, setVoices] = useState<Voiceprint[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    void loadVoiceprints().then(setVoices);
  }, []);

  // Choosing a voice fills only what the user left empty.
  const choose = (value: string) => {
    setVoiceId(value);
    const voice = voices.find((v) => v.id === value);
    if (!voice) return;
    if (name.trim() === '') setName(voice.display_name);
    if (email.trim() === '' && voice.email) setEmail(voice.email);
  };

  const add = async () => {
    setBusy(true);
    setError(null);
    try {
      await BackendApi.addSessionSpeaker(sessionId, name.trim(), email.trim() === '' ? null : email.trim(), voiceId === '' ? null : voiceId);
      await onSaved();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="modal-backdrop">
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby="add-participant-title" style={{ width: 360 }}>
        <h2 className="modal__title" id="add-participant-title">
          Add participant
        </h2>
        <label className="field">
          <span className="field__label">Match to existing voice (optional)</span>
          <Select
            value={voiceId}
            ariaLabel="Match this speaker to a saved voiceprint"
            className="field__control speaker-voiceprint"
            options={[{ value: '', label: '— none —' }, ...voices.map((voice) => ({ value: voice.id, label: voiceLabel(voice) }))]}
            disabled={busy}
            onChange={choose}
          />
        </label>
        <label className="field">
          <span className="field__label">Name</span>
          <input className="field__control" placeholder="e.g. Jane Doe" value={name} disabled={busy} onChange={(event) => setName(event.target.value)} />
        </label>
        <label className="field">
          <span className="field__label">Email (optional)</span>
          <input
            type="email"
            className="field__control"
            placeholder="jane@example.com"
            value={email}
            disabled={busy}
            onChange={(event) => setEmail(event.target.value)}
          />
        </label>
        {error !== null ? <p className="meta meta--danger">{error}</p> : null}
        <div className="modal__actions">
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn--primary" disabled={busy || name.trim() === ''} onClick={() => void add()}>
            {busy ? 'Adding…' : 'Add'}
          </button>
        </div>
      </div>
    </div>
  );
}
