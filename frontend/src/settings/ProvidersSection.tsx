import { useState } from 'react';
import { ErrorLine } from '../layout/MessageLines';
import { SettingsGroup } from '../layout/Settings';
import { providerLabel } from '../state/format';
import { BuiltinModelRow } from './BuiltinModelRow';
import { LocalModelsGroup } from './LocalModelsGroup';
import { committedNumber } from './numberField';
import { ProviderCard } from './ProviderCard';
import { hasCard, type ProviderRow } from './providerRules';
import { saveMachineSetting } from './saving';
import { SpeechModelList } from './SpeechModelList';

/** Shows the typed text while editing, the stored value otherwise; commits a whole number in range. */
export function NumberField({
  value,
  min,
  max,
  onCommit,
  label,
}: {
  value: number;
  min: number;
  max: number;
  onCommit: (next: number) => void;
  label: string;
}) {
  const [typed, setTyped] = useState<string | null>(null);
  const commit = () => {
    if (typed === null) return;
    const next = committedNumber(typed, min, max);
    setTyped(null);
    if (next !== null) onCommit(next);
  };
  return (
    <input
      type="text"
      inputMode="numeric"
      aria-label={label}
      className="tune-panel__number"
      value={typed ?? String(value)}
      onChange={(e) => setTyped(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
      }}
    />
  );
}

interface WhisperTuning {
  language: string | null;
  window_cap_s: number;
  threads: number;
}

export function TranscriptionTuning({ machine }: { machine: Record<string, unknown> }) {
  const asr = (machine.asr && typeof machine.asr === 'object' ? machine.asr : {}) as Record<string, unknown>;
  const whisper = asr.whisper as WhisperTuning | undefined;
  const cores = typeof navigator !== 'undefined' && navigator.hardwareConcurrency ? navigator.hardwareConcurrency : 8;
  const write = (change: Partial<WhisperTuning>) =>
    saveMachineSetting({ asr: { ...asr, whisper: { ...(whisper as WhisperTuning), ...change } } });
  return (
    <div className="tune-panel">
      <p className="set-group__hint">Changes apply to the next recording.</p>
      <div className="tune-panel__engine">Whisper</div>
      {whisper ? (
        <>
          <label className="field-label">
            Language{' '}
            <input
              type="text"
              className="tune-panel__text"
              placeholder="auto"
              value={whisper.language ?? ''}
              onChange={(e) => write({ language: e.target.value.trim() === '' ? null : e.target.value.trim() })}
            />
          </label>
          <label className="field-label">
            Live window cap (s){' '}
            <NumberField
              label="Live window cap (s)"
              value={whisper.window_cap_s}
              min={15}
              max={300}
              onCommit={(n) => write({ window_cap_s: n })}
            />
          </label>
          <label className="field-label">
            Decode threads (0 = auto){' '}
            <NumberField
              label="Decode threads (0 = auto)"
              value={whisper.threads}
              min={0}
              max={cores}
              onCommit={(n) => write({ threads: n })}
            />
          </label>
        </>
      ) : null}
      <div>
        <button
          type="button"
          className="btn"
          onClick={() => {
            const rest = { ...asr };
            delete rest.whisper;
            saveMachineSetting({ asr: rest });
          }}
        >
          Reset to defaults
        </button>
      </div>
    </div>
  );
}

export interface ProvidersSectionProps {
  rows: ProviderRow[];
  current: string | null;
  onEnable: (id: string | null, setError?: (text: string) => void) => void;
  onSaved: (id: string) => void;
  machine: Record<string, unknown>;
  nerd: boolean;
}

export function ProvidersSection({ rows, current, onEnable, onSaved, machine, nerd }: ProvidersSectionProps) {
  const [error, setError] = useState('');
  const shown = nerd ? rows : rows.filter((row) => row.name === current);
  return (
    <>
      <SettingsGroup
        title="Local transcription"
        hint="Transcription always runs on-device. One model is enabled at a time; switching applies to the next recording."
      >
        <SpeechModelList nerd={nerd} />
      </SettingsGroup>
      <LocalModelsGroup />
      <SettingsGroup
        title="AI provider"
        hint={
          nerd
            ? "Summary, Q&A, chapters, analysis and transcript polish run on Tavik's built-in model on this computer, or through a provider key. Configure the ones you have, then Enable the one to use. Keys are stored encrypted in <profile>/keys.vault.json."
            : "Summary, Q&A, chapters, analysis and transcript polish run on Tavik's built-in model on this computer. Turn on Nerd Mode in Settings → Display to add a cloud provider."
        }
      >
        <ErrorLine>{error}</ErrorLine>
        <BuiltinModelRow isCurrent={current === 'local'} onEnable={() => onEnable('local', setError)} />
        {shown.map((row) =>
          hasCard(row.name) ? (
            <ProviderCard
              key={row.name}
              row={row}
              isCurrent={current === row.name}
              onSaved={onSaved}
              onEnable={() => onEnable(row.name, setError)}
            />
          ) : (
            <div key={row.name} className="list-row">
              <div className="list-row__main">
                <div className="list-row__name">{providerLabel(row.name)}</div>
              </div>
              {current === row.name ? (
                <span className="meta--success asr-model__active">● Enabled</span>
              ) : (
                <button type="button" className="btn" onClick={() => onEnable(row.name, setError)}>
                  Enable
                </button>
              )}
            </div>
          ),
        )}
      </SettingsGroup>
      {nerd ? (
        <SettingsGroup title="Advanced">
          <details className="set-group__details">
            <summary className="set-group__summary">Transcription tuning</summary>
            <TranscriptionTuning machine={machine} />
          </details>
        </SettingsGroup>
      ) : null}
    </>
  );
}
