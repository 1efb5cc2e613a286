import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { useBackendEvent } from '../bridge/events';
import { MicLevelMeter } from '../controls/MicLevelMeter';
import { Select } from '../controls/Select';
import { SettingsGroup, SettingsRow, Switch } from '../layout/Settings';
import { currentProvider, formatTime, providerLabel } from '../state/format';
import { patchMachineSettings, useNerdMode } from '../state/stores';
import { HotkeyField } from './HotkeyField';
import { liveNamesModelNote, useLiveNamesModel } from './liveNamesModel';
import { providerChoices, type ProviderRow } from './providerRules';
import { saveMachineSetting } from './saving';
import type { AudioSource } from './SettingsPage';
import { SpeechLevelControl } from './SpeechLevelControl';

interface Migration {
  done: number;
  total: number;
}

/** Progress of the one-time encryption of older recordings; nothing once it is done. */
export function SealProgressGroup() {
  const [value, setValue] = useState<Migration | null>(null);
  useEffect(() => {
    BackendApi.encryptionStatus().then(
      (status: { migration?: Migration } | null) => setValue(status?.migration ?? null),
      () => {},
    );
  }, []);
  useBackendEvent<Migration>('encryption:progress', (payload) => setValue(payload));
  if (!value || value.total === 0 || value.done >= value.total) return null;
  const pct = Math.round((value.done / value.total) * 100);
  return (
    <SettingsGroup
      title="Encrypting your recordings"
      hint="Tavik is encrypting recordings made before this update. You can keep working."
    >
      <div
        className="progress"
        role="progressbar"
        aria-label="Encrypting your recordings"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct}
      >
        <div className="progress__fill" style={{ width: `${pct}%` }} />
      </div>
      <p className="meta">
        {value.done} of {value.total} recordings encrypted
      </p>
    </SettingsGroup>
  );
}

interface MeetingPrompt {
  enabled: boolean;
  stop_enabled: boolean;
  snooze_until: number | null;
}

export interface RecordingsSectionProps {
  settings: Record<string, unknown>;
  machine: Record<string, unknown>;
  machineName: string;
  sources: AudioSource[];
  providers: ProviderRow[];
  builtinUsable: boolean;
  onProvider: (id: string | null) => void;
}

export function RecordingsSection(props: RecordingsSectionProps) {
  const { settings, machine, machineName, sources, providers, builtinUsable, onProvider } = props;
  const nerd = useNerdMode();
  const liveNamesMissing = liveNamesModelNote(useLiveNamesModel());
  const [hotkeyError, setHotkeyError] = useState('');
  const [support, setSupport] = useState<{ supported: boolean; reason: string | null }>({
    supported: true,
    reason: null,
  });
  useEffect(() => {
    BackendApi.meetingDetectionSupport().then(
      (answer: { supported?: boolean; reason?: string | null } | null) =>
        setSupport({ supported: answer?.supported !== false, reason: answer?.reason ?? null }),
      () => {},
    );
  }, []);

  const micId = typeof machine.default_mic_source_id === 'number' ? machine.default_mic_source_id : null;
  const mics = sources.filter((s) => s.kind === 'mic');
  const stored = (machine.meeting_prompt ?? {}) as Partial<MeetingPrompt>;
  const prompt: MeetingPrompt = {
    enabled: stored.enabled === true,
    stop_enabled: stored.stop_enabled === true,
    snooze_until: typeof stored.snooze_until === 'number' ? stored.snooze_until : null,
  };
  const writePrompt = (change: Partial<MeetingPrompt>) => saveMachineSetting({ meeting_prompt: { ...prompt, ...change } });
  const snoozed = prompt.snooze_until !== null && prompt.snooze_until * 1000 > Date.now();

  const current = currentProvider(settings, machine);
  const choices = providerChoices(providers, builtinUsable, current);
  const noneSentence =
    'With "None", the Copy buttons on Transcript and Summary include a prompt you can paste into any chatbot yourself.';

  async function writeHotkey(next: string | null) {
    setHotkeyError('');
    try {
      await patchMachineSettings({ record_hotkey: next });
    } catch (failure) {
      setHotkeyError(errorText(failure));
    }
  }

  return (
    <>
      <SealProgressGroup />
      <SettingsGroup title="Live speaker names" scope={machineName}>
        <SettingsRow
          label="Live speaker names"
          help={
            <>
              Shows who is speaking above the live captions. Uses more memory and improves as you use Tavik more. Turn it
              off if your system feels slow.
              {liveNamesMissing ? <span className="live-names-missing"> {liveNamesMissing}</span> : null}
            </>
          }
        >
          <Switch
            label="Live speaker names"
            checked={machine.live_speaker_names === true}
            onChange={(on) => saveMachineSetting({ live_speaker_names: on })}
          />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup
        title="Microphone"
        hint="The mic Tavik listens to, and how loud you come through on it."
        scope={machineName}
      >
        <SettingsRow label="Microphone">
          <div>
            <Select
              className="set-select"
              ariaLabel="Microphone"
              value={micId === null ? '' : String(micId)}
              options={[
                { value: '', label: '— none selected —' },
                ...mics.map((m) => ({ value: String(m.id), label: m.description })),
              ]}
              onChange={(value) => saveMachineSetting({ default_mic_source_id: value === '' ? null : Number(value) })}
            />
            {micId !== null ? <MicLevelMeter sourceId={micId} width={260} height={8} /> : null}
          </div>
        </SettingsRow>
        {nerd ? (
          <SettingsRow
            label="Your speaking level"
            help="Tavik learns this while you talk. Recalibrate if your voice is being missed or clipped."
            stacked
          >
            <SpeechLevelControl sources={sources} defaultMicId={micId} />
          </SettingsRow>
        ) : null}
      </SettingsGroup>
      <SettingsGroup title="Start recording" hint="How a recording begins from any app." scope={machineName}>
        <SettingsRow label="Keyboard shortcut" help="Starts a recording with your default microphone from anywhere.">
          <HotkeyField
            value={typeof machine.record_hotkey === 'string' ? machine.record_hotkey : null}
            onChange={(next) => void writeHotkey(next)}
            error={hotkeyError}
          />
        </SettingsRow>
      </SettingsGroup>
      {nerd ? (
        <SettingsGroup title="Meeting detection" hint="A nudge when a call starts or ends." scope={machineName}>
          <SettingsRow
            label="Ask to record when a meeting starts"
            help={
              !support.supported ? (
                support.reason
              ) : snoozed ? (
                <>
                  Paused until {formatTime(prompt.snooze_until as number)} ·{' '}
                  <button type="button" className="btn-link" onClick={() => writePrompt({ snooze_until: null })}>
                    Ask again
                  </button>
                </>
              ) : (
                'Tavik notices when another app opens your microphone.'
              )
            }
          >
            <Switch
              label="Ask to record when a meeting starts"
              disabled={!support.supported}
              checked={prompt.enabled}
              onChange={(on) => writePrompt({ enabled: on })}
            />
          </SettingsRow>
          <SettingsRow
            label="Offer to stop when the meeting ends"
            help={
              support.supported
                ? 'Tavik asks whether to stop when the call app releases your microphone and the call goes quiet.'
                : support.reason
            }
          >
            <Switch
              label="Offer to stop when the meeting ends"
              disabled={!support.supported}
              checked={prompt.stop_enabled}
              onChange={(on) => writePrompt({ stop_enabled: on })}
            />
          </SettingsRow>
        </SettingsGroup>
      ) : null}
      <SettingsGroup title="Live captions" scope={machineName}>
        <SettingsRow label="Show captions while recording" help="Display only; the transcript is always produced.">
          <Switch
            label="Show captions while recording"
            checked={machine.show_live_captions === true}
            onChange={(on) => saveMachineSetting({ show_live_captions: on })}
          />
        </SettingsRow>
      </SettingsGroup>
      {nerd ? (
        <>
          <SettingsGroup
            title="Cleanup"
            hint="Applied when a recording finishes. Your original audio is never changed."
            scope={machineName}
          >
            <SettingsRow
              label="Remove the other side's voice from your mic"
              help="Stops the far end bleeding into your track when you are not on headphones."
            >
              <Select
                className="set-select"
                ariaLabel="Remove the other side's voice from your mic"
                value={typeof machine.aec_mode_override === 'string' ? machine.aec_mode_override : 'auto'}
                options={[
                  { value: 'auto', label: 'Automatic' },
                  { value: 'always', label: 'Always' },
                  { value: 'never', label: 'Never' },
                ]}
                onChange={(value) => saveMachineSetting({ aec_mode_override: value })}
              />
            </SettingsRow>
            <SettingsRow
              label="Reduce background noise"
              help="Helps in noisy rooms. Slower to process, and only affects the saved audio."
            >
              <Switch
                label="Reduce background noise"
                checked={machine.denoise_enabled === true}
                onChange={(on) => saveMachineSetting({ denoise_enabled: on })}
              />
            </SettingsRow>
          </SettingsGroup>
          <SettingsGroup
            title="AI features"
            hint="Used for summaries, chapters, Q&A and transcript polish."
            scope={machineName}
          >
            <SettingsRow
              label="Provider"
              help={
                choices.length === 0
                  ? `Download Tavik's built-in model or add a provider key under Settings → Providers to list it here. ${noneSentence}`
                  : noneSentence
              }
            >
              <Select
                className="set-select"
                ariaLabel="Provider"
                value={current ?? ''}
                options={[
                  { value: '', label: 'None — copy and paste' },
                  ...choices.map((id) => ({ value: id, label: providerLabel(id) })),
                ]}
                onChange={(value) => onProvider(value === '' ? null : value)}
              />
            </SettingsRow>
          </SettingsGroup>
          <SettingsGroup title="Troubleshooting" scope={machineName}>
            <SettingsRow label="Detailed logs" help="Only needed when chasing a problem. Takes effect after a restart.">
              <Select
                className="set-select"
                ariaLabel="Detailed logs"
                value={typeof machine.debug_level === 'string' ? machine.debug_level : 'off'}
                options={[
                  { value: 'off', label: 'Off' },
                  { value: 'basic', label: 'Basic' },
                  { value: 'full', label: 'Full (adds decode + audio tracing)' },
                ]}
                onChange={(value) => saveMachineSetting({ debug_level: value })}
              />
            </SettingsRow>
            <SettingsRow label="Log files" help="Where diagnostic files are written on this machine.">
              <button type="button" className="btn" onClick={() => void BackendApi.openLogsDir().catch(() => {})}>
                Open folder
              </button>
            </SettingsRow>
          </SettingsGroup>
        </>
      ) : null}
    </>
  );
}
