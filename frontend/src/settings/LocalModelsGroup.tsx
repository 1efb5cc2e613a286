import { useCallback, useEffect, useState } from 'react';
import { SettingsGroup } from '../layout/Settings';
import type { VoiceModelStatus } from '../participants/participantRules';
import { LOCAL_MODELS, localModelState } from './localModels';

/** The speaker and embedding model folders: whether each is in place, and the command that fetches a missing one. */
export function LocalModelsGroup() {
  const [states, setStates] = useState<Record<string, VoiceModelStatus | null>>({});
  const check = useCallback(() => {
    for (const model of LOCAL_MODELS) {
      model.status().then(
        (status) => setStates((all) => ({ ...all, [model.key]: (status as VoiceModelStatus | null) ?? null })),
        () => setStates((all) => ({ ...all, [model.key]: null })),
      );
    }
  }, []);
  useEffect(check, [check]);

  return (
    <SettingsGroup
      title="Speaker and search models"
      hint="Tavik reads these models from the models folder beside the program. scripts/run and the install (cmake --install) fetch a missing one when the network is there; otherwise run its command in Tavik's source folder (with --dest and the program's folder for an installed Tavik), then check again."
    >
      {LOCAL_MODELS.map((model) => {
        const loaded = model.key in states;
        const state = localModelState(states[model.key] ?? null);
        return (
          <div key={model.key} className={state.ready ? 'asr-model is-on' : 'asr-model'} data-local-model={model.key}>
            <div className="asr-model__main">
              <div className="asr-model__name">{model.name}</div>
              <div className="meta">{model.uses}</div>
              <div className="meta">{loaded ? state.text : 'Checking…'}</div>
              {loaded && !state.ready ? (
                <div className="meta">
                  Fetch it with <code>{model.command}</code>
                </div>
              ) : null}
            </div>
            {state.ready ? <span className="meta--success asr-model__active">● Ready</span> : null}
          </div>
        );
      })}
      <div>
        <button type="button" className="btn" onClick={check}>
          Check again
        </button>
      </div>
    </SettingsGroup>
  );
}
