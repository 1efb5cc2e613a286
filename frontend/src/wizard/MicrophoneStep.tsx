import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { useBackendEvent } from '../bridge/events';
import { MicLevelMeter } from '../controls/MicLevelMeter';
import { Select } from '../controls/Select';
import { useMachineSettings } from '../state/stores';

export interface AudioSource {
  id: number;
  kind: string;
  description: string;
}

/** The microphones the back end lists (an empty list when it cannot list them), refetched on device changes. */
export function useMicrophones(): AudioSource[] | null {
  const [mics, setMics] = useState<AudioSource[] | null>(null);
  const [generation, setGeneration] = useState(0);
  useBackendEvent('audio-sources-changed', () => setGeneration((n) => n + 1));
  useEffect(() => {
    let live = true;
    BackendApi.listAudioSources().then(
      (sources: AudioSource[] | null) => {
        if (live) setMics((sources ?? []).filter((source) => source.kind === 'mic'));
      },
      () => {
        if (live) setMics([]);
      },
    );
    return () => {
      live = false;
    };
  }, [generation]);
  return mics;
}

export interface MicrophoneStepProps {
  draft: number | null;
  onDraft: (id: number | null) => void;
  submitLabel: string;
  onSubmit: (id: number | null) => void;
}

export function MicrophoneStep({ draft, onDraft, submitLabel, onSubmit }: MicrophoneStepProps) {
  const mics = useMicrophones();
  const machine = useMachineSettings();
  const [selected, setSelected] = useState<number | null>(draft);

  // Without a draft the stored microphone is the choice, else the first one listed. Both wait
  // for the machine settings, so a stored choice is not overtaken by the first microphone.
  useEffect(() => {
    if (selected !== null || machine === null) return;
    const stored = machine.default_mic_source_id;
    if (typeof stored === 'number') {
      setSelected(stored);
    } else if (mics && mics.length > 0) {
      setSelected(mics[0].id);
      onDraft(mics[0].id);
    }
  }, [mics, machine, selected, onDraft]);

  if (mics === null) return <p className="meta">Detecting devices…</p>;

  const submit = (
    <button type="button" className="btn btn--primary" onClick={() => onSubmit(mics.length === 0 ? null : selected)}>
      {submitLabel}
    </button>
  );
  if (mics.length === 0) {
    return (
      <>
        <p className="meta">No microphones detected. Configure later in Settings.</p>
        {submit}
      </>
    );
  }
  return (
    <>
      <Select
        ariaLabel="Microphone"
        className="wizard-mic"
        value={selected === null ? '' : String(selected)}
        options={mics.map((mic) => ({ value: String(mic.id), label: mic.description }))}
        onChange={(value) => {
          const id = Number(value);
          setSelected(id);
          onDraft(id);
        }}
      />
      <p className="meta" style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        Detected level: <MicLevelMeter sourceId={selected} width={200} height={12} />
      </p>
      {submit}
    </>
  );
}
