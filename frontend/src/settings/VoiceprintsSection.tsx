import { useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { RowMenu } from '../controls/RowMenu';
import { ErrorLine, SuccessLine } from '../layout/MessageLines';
import { SettingsGroup } from '../layout/Settings';
import { saveSetting } from './saving';
import { deletedVoicesText, rematchText, sortVoiceprints, type Voiceprint } from './voiceprintRules';

export function RenameVoiceprintDialog({
  voiceprint,
  onClose,
  onSaved,
}: {
  voiceprint: Voiceprint;
  onClose: () => void;
  onSaved: () => void;
}) {
  const [name, setName] = useState(voiceprint.display_name);
  const [email, setEmail] = useState(voiceprint.email ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => nameRef.current?.focus(), []);

  async function save() {
    setBusy(true);
    setError('');
    try {
      await BackendApi.renameVoiceprint({
        id: voiceprint.id,
        display_name: name,
        email: email.trim() === '' ? null : email.trim(),
      });
      onSaved();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  }

  return (
    <div
      className="modal-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget && !busy) onClose();
      }}
    >
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby="rename-vp-title" style={{ maxWidth: 420 }}>
        <h2 id="rename-vp-title" className="modal__title">
          Rename voiceprint
        </h2>
        <label className="field-label" htmlFor="rename-vp-name">
          Name
        </label>
        <input id="rename-vp-name" ref={nameRef} type="text" value={name} onChange={(e) => setName(e.target.value)} />
        <label className="field-label" htmlFor="rename-vp-email">
          Email (optional)
        </label>
        <input id="rename-vp-email" type="email" value={email} onChange={(e) => setEmail(e.target.value)} />
        <ErrorLine>{error}</ErrorLine>
        <div className="modal__actions">
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="btn btn--primary"
            disabled={busy || name.trim() === ''}
            onClick={() => void save()}
          >
            {busy ? 'Saving…' : 'Save'}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The stored tolerance within 0..100, 65 when none is stored. */
export function toleranceOf(settings: Record<string, unknown>): number {
  const value = settings.voice_match_tolerance;
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 65;
}

export function VoiceprintsSection({ settings }: { settings: Record<string, unknown> }) {
  const [list, setList] = useState<Voiceprint[] | null>(null);
  const [error, setError] = useState('');
  const [result, setResult] = useState('');
  const [renaming, setRenaming] = useState<Voiceprint | null>(null);
  const [scanning, setScanning] = useState(false);
  const stored = toleranceOf(settings);
  const [tolerance, setTolerance] = useState<number | null>(null);

  const load = useCallback(async () => {
    setError('');
    try {
      setList(sortVoiceprints((await BackendApi.listVoiceprints()) ?? []));
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  async function remove(voice: Voiceprint) {
    const yes = await askConfirm({
      title: `Delete ${voice.display_name}?`,
      body: 'Their voice and contact are removed here and on your phone. Past meetings keep the name.',
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!yes) return;
    setResult('');
    let failed = '';
    try {
      const answer = await BackendApi.deleteVoiceprint(voice.id);
      setResult(deletedVoicesText(voice, answer?.removed_voiceprints, list ?? []));
    } catch (failure) {
      failed = errorText(failure);
    }
    // The reload clears the error line, so a failure is shown after it.
    await load();
    if (failed) setError(failed);
  }

  async function rematch() {
    setResult('');
    setError('');
    setScanning(true);
    let failed = '';
    try {
      setResult(rematchText(await BackendApi.rematchAllSessions()));
    } catch (failure) {
      failed = errorText(failure);
    }
    await load();
    if (failed) setError(failed);
    setScanning(false);
  }

  const commitTolerance = () => {
    if (tolerance === null) return;
    if (tolerance !== stored) saveSetting({ voice_match_tolerance: tolerance });
    setTolerance(null);
  };
  const shownTolerance = tolerance ?? stored;

  return (
    <>
      <p className="set-group__hint">
        Voice embeddings Tavik uses to recognize speakers across meetings. Enrolled from the participants tab when you
        label a speaker — the audio sample never leaves your machine. Voiceprints are biometric data; only enroll people
        you have permission to identify.
      </p>
      <ErrorLine>{error}</ErrorLine>
      <SuccessLine>{result}</SuccessLine>
      {list === null ? (
        error ? null : <p className="meta">Loading…</p>
      ) : list.length === 0 ? (
        <p className="meta">
          No voiceprints yet. Open a recording, click a speaker chip, and check “Save voiceprint for future meetings.”
        </p>
      ) : (
        <>
        <div className="btn-row">
          <button
            type="button"
            className="btn"
            disabled={scanning}
            title="Re-scan every past meeting for known voiceprints and back-fill speaker labels."
            onClick={() => void rematch()}
          >
            {scanning ? 'Scanning…' : 'Rematch all sessions'}
          </button>
        </div>
        <table className="data-table">
          <thead>
            <tr>
              <th>Name</th>
              <th>Email</th>
              <th>Sessions</th>
              <th>Samples</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {list.map((voice) => (
              <tr key={voice.id}>
                <td className="data-table__name">{voice.display_name}</td>
                <td className="data-table__dim">{voice.email || '—'}</td>
                <td>{voice.session_count}</td>
                <td title="Voice samples in this person's gallery — more samples = more robust matching.">
                  {voice.sample_count}
                </td>
                <td className="data-table__actions">
                  <button type="button" className="btn" onClick={() => setRenaming(voice)}>
                    Rename
                  </button>
                  <RowMenu
                    label={`Actions for ${voice.display_name}`}
                    items={[{ label: 'Delete', danger: true, onSelect: () => void remove(voice) }]}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        </>
      )}
      <SettingsGroup title="Advanced">
        <details className="set-group__details">
          <summary className="set-group__summary">Speaker recognition tuning</summary>
          <div className="vp-tuning">
            <label className="vp-tuning__label" htmlFor="vp-tolerance">
              Voice matching tolerance
            </label>
            <div className="vp-tuning__row">
              <span className="vp-tuning__end">Stricter</span>
              <input
                id="vp-tolerance"
                type="range"
                min={0}
                max={100}
                step={5}
                value={shownTolerance}
                onChange={(e) => setTolerance(Number(e.target.value))}
                onPointerUp={commitTolerance}
                onKeyUp={commitTolerance}
              />
              <span className="vp-tuning__end">Looser</span>
              <span className="vp-tuning__value">{shownTolerance}</span>
            </div>
            <p className="vp-tuning__help">
              If Tavik keeps reporting “not one clear voice”, move this up. If it splits one person into several
              speakers, move this down. Applies the next time you diarize.
            </p>
          </div>
        </details>
      </SettingsGroup>
      {renaming ? (
        <RenameVoiceprintDialog
          voiceprint={renaming}
          onClose={() => setRenaming(null)}
          onSaved={() => {
            setRenaming(null);
            void load();
          }}
        />
      ) : null}
    </>
  );
}
