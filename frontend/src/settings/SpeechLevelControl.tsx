import { useCallback, useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { MicLevelMeter } from '../controls/MicLevelMeter';
import { Select } from '../controls/Select';
import { Switch } from '../layout/Settings';
import type { AudioSource } from './SettingsPage';

export interface SpeechLevelRow {
  device: string;
  effective_dbfs: number | null;
  override_dbfs: number | null;
  source: 'override' | 'calibration' | 'learned';
  samples: number;
}

export function speechLevelLine(row: SpeechLevelRow | undefined): string {
  if (!row || row.effective_dbfs === null || row.effective_dbfs === undefined) {
    return 'No data yet for this microphone — it learns automatically from meetings, or calibrate below.';
  }
  const how =
    row.source === 'override'
      ? ' (manual override)'
      : row.source === 'calibration'
        ? ' (calibrated)'
        : ` (learned from ${row.samples} ${row.samples === 1 ? 'meeting' : 'meetings'})`;
  return `Speech level: ${row.effective_dbfs.toFixed(1)} dBFS${how}`;
}

export function SpeechLevelControl({ sources, defaultMicId }: { sources: AudioSource[]; defaultMicId: number | null }) {
  const mics = sources.filter((s) => s.kind === 'mic');
  const [selected, setSelected] = useState<number | null>(defaultMicId ?? mics[0]?.id ?? null);
  const [rows, setRows] = useState<SpeechLevelRow[]>([]);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState('');
  const [drag, setDrag] = useState<number | null>(null);

  useEffect(() => {
    if (defaultMicId !== null) setSelected(defaultMicId);
  }, [defaultMicId]);
  useEffect(() => {
    if (selected === null && mics.length > 0) setSelected(mics[0].id);
  }, [selected, mics]);

  const reload = useCallback(() => {
    BackendApi.speechLevelsList().then(
      (list: SpeechLevelRow[]) => setRows(list ?? []),
      () => {},
    );
  }, []);
  useEffect(reload, [reload]);

  const mic = mics.find((m) => m.id === selected) ?? null;
  const row = mic ? rows.find((r) => r.device === mic.description) : undefined;
  const override = row?.override_dbfs ?? null;

  async function calibrate() {
    if (!mic) return;
    setError('');
    setRunning(true);
    try {
      await BackendApi.calibrateSpeechLevel(mic.id, mic.description);
      reload();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRunning(false);
    }
  }

  function setOverride(dbfs: number | null) {
    if (!mic) return;
    BackendApi.speechLevelSetOverride(mic.description, dbfs).then(reload, reload);
  }

  const commitDrag = () => {
    if (drag === null) return;
    setOverride(Math.round(drag * 10) / 10);
    setDrag(null);
  };

  const shown = drag ?? override ?? -20;
  return (
    <div className="speech-level">
      <div className="speech-level__pick">
        <Select
          className="set-select"
          ariaLabel="Microphone to measure"
          value={selected === null ? '' : String(selected)}
          options={mics.map((m) => ({ value: String(m.id), label: m.description }))}
          onChange={(value) => setSelected(Number(value))}
        />
        {running && mic ? <MicLevelMeter sourceId={mic.id} width={120} height={8} /> : null}
      </div>
      <p className="set-row__help">
        {row && row.effective_dbfs !== null ? (
          <span className="mono">{speechLevelLine(row)}</span>
        ) : (
          speechLevelLine(row)
        )}
      </p>
      <div className="speech-level__actions">
        <button type="button" className="btn" disabled={!mic || running} onClick={() => void calibrate()}>
          {running ? 'Listening… read a sentence aloud' : 'Calibrate by speaking'}
        </button>
        <Switch
          label="Manual override"
          disabled={!mic}
          checked={override !== null}
          onChange={(on) =>
            setOverride(on ? Math.round((row?.effective_dbfs ?? -20) * 10) / 10 : null)
          }
        />
        <span className="meta">Manual override</span>
      </div>
      {error ? <p className="meta meta--danger">{error}</p> : null}
      {override !== null ? (
        <div className="vp-tuning__row">
          <input
            type="range"
            aria-label="Speech level override"
            min={-50}
            max={0}
            step={0.1}
            value={shown}
            onChange={(e) => setDrag(Number(e.target.value))}
            onPointerUp={commitDrag}
            onKeyUp={commitDrag}
          />
          <span className="vp-tuning__value">{shown.toFixed(1)} dBFS</span>
        </div>
      ) : null}
      <p className="set-row__help">
        Tavik separates your voice from speaker bleed using this level. Auto is right for almost everyone; calibrate if
        your captions miss quiet speech or pick up the other side as you.
      </p>
    </div>
  );
}
