import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { EmptyState } from '../controls/EmptyState';
import { visibleSections } from '../gates/featureGates';
import { PageHeader } from '../layout/PageHeader';
import { confirmLeave } from '../root/leaveGuard';
import { currentProvider } from '../state/format';
import {
  builtinModelStore,
  machineSettingsStore,
  settingsStore,
  useBuiltinModel,
  useMachineId,
  useMachineSettings,
  useNerdMode,
  useSettings,
} from '../state/stores';
import { useBackendEvent } from '../bridge/events';
import { AboutSection } from '../about/AboutSection';
import { transport } from '../bridge/transport';
import { CalendarsSection } from './CalendarsSection';
import { MobileSyncSection, SYNC_COMMANDS } from './MobileSyncSection';
import { DisplaySection } from './DisplaySection';
import { INTEGRATION_COMMANDS, IntegrationsSection } from './IntegrationsSection';
import { McpSection } from './McpSection';
import { ProfileSection } from './ProfileSection';
import { PromptsSection } from './PromptsSection';
import { providerRowsInOrder, type ProviderRow } from './providerRules';
import { ProvidersSection } from './ProvidersSection';
import { RecordingsSection } from './RecordingsSection';
import { saveSetting } from './saving';
import { StorageSection } from './StorageSection';
import { TagsSection } from './TagsSection';
import { VoiceprintsSection } from './VoiceprintsSection';
import { setOpenSettingsSection } from './openSection';

export interface SettingsPageProps {
  initialSection?: string | null;
  onLocked: () => void;
  onLaunchWizard: () => void;
  onCalendarsChanged: () => void;
}

export interface AudioSource {
  id: number;
  kind: string;
  description: string;
}

interface BootstrapStatus {
  profile_dir: string | null;
  env_override: string | null;
}

// Sections whose back end is not part of this build yet, with what each will hold.
const NOT_YET: Record<string, string> = {
  'Mobile Sync': 'Pairing a phone and syncing meetings to it will be set up here.',
  Integrations: 'Webhook destinations for a meeting’s summary, notes and transcript will be set up here.',
};

export function SettingsPage({ initialSection, onLocked, onLaunchWizard, onCalendarsChanged }: SettingsPageProps) {
  const nerd = useNerdMode();
  const sections = visibleSections(nerd);
  const settings = useSettings();
  const machine = useMachineSettings();
  // The first section is chosen once the machine settings say whether Nerd Mode is on.
  const [chosen, setSection] = useState<string | null>(null);
  const section = chosen ?? 'Recordings';
  const machineName = useMachineId();
  const builtin = useBuiltinModel();
  const [bootstrap, setBootstrap] = useState<BootstrapStatus | null>(null);
  const [sources, setSources] = useState<AudioSource[]>([]);
  const [providers, setProviders] = useState<ProviderRow[]>([]);
  const [error, setError] = useState('');
  const [moving, setMoving] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const applied = useRef(initialSection);

  useEffect(() => {
    setError('');
    let first = true;
    const fail = (failure: unknown) => {
      if (!first) return;
      first = false;
      setError(errorText(failure));
    };
    void Promise.all([
      settingsStore.refresh().catch(fail),
      machineSettingsStore.refresh().catch(fail),
      builtinModelStore.refresh().catch(() => {}),
      BackendApi.bootstrapStatus().then(setBootstrap, fail),
      BackendApi.listAudioSources().then((list: AudioSource[]) => setSources(list ?? []), fail),
      BackendApi.listProviders().then((rows: ProviderRow[]) => setProviders(rows ?? []), fail),
    ]);
  }, []);

  useBackendEvent('audio-sources-changed', () => {
    BackendApi.listAudioSources().then((list: AudioSource[]) => setSources(list ?? []), () => {});
  });

  const toTop = () => {
    const el = scroller.current;
    if (el) el.scrollTop = 0;
  };

  // A section with unsaved edits guards the page; its question is asked before switching too.
  const choose = useCallback(
    async (name: string) => {
      if (name !== section && !(await confirmLeave())) return;
      setSection(name);
      toTop();
    },
    [section],
  );

  useEffect(() => {
    setOpenSettingsSection(chosen);
    return () => setOpenSettingsSection(null);
  }, [chosen]);

  const loaded = machine !== null;
  useEffect(() => {
    if (!loaded || chosen !== null) return;
    setSection(initialSection && sections.includes(initialSection) ? initialSection : 'Recordings');
  }, [loaded, chosen, initialSection, sections]);

  useEffect(() => {
    if (initialSection && initialSection !== applied.current && sections.includes(initialSection)) {
      applied.current = initialSection;
      setSection(initialSection);
      toTop();
    }
  }, [initialSection, sections]);

  useEffect(() => {
    if (loaded && chosen !== null && !sections.includes(chosen)) {
      setSection('Recordings');
      toTop();
    }
  }, [loaded, sections, chosen]);

  const current = currentProvider(settings, machine);

  const switchProvider = useCallback(async (id: string | null) => {
    try {
      await BackendApi.setAiProvider(id as string);
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);

  const enableProvider = useCallback(
    (id: string | null, setCallerError?: (text: string) => void) => {
      setCallerError?.('');
      void switchProvider(id);
    },
    [switchProvider],
  );

  const providerSaved = useCallback(
    async (id: string) => {
      if (current === null) await switchProvider(id);
      try {
        setProviders((await BackendApi.listProviders()) ?? []);
      } catch (failure) {
        setError(errorText(failure));
      }
    },
    [current, switchProvider],
  );

  const here = bootstrap?.profile_dir ?? '(unknown)';

  async function move() {
    const folder = await BackendApi.pickDirectory('profile-move').catch((failure: unknown) => {
      setError(errorText(failure));
      return null;
    });
    if (typeof folder !== 'string' || folder === '') return;
    const yes = await askConfirm({
      title: `Move all data to ${folder}?`,
      body: `Tavik will restart into the new location. Old data at ${here} will remain in place until you delete it manually.`,
      confirmLabel: 'Move profile',
      danger: true,
    });
    if (!yes) return;
    setMoving(true);
    try {
      await BackendApi.moveProfile(folder);
    } catch (failure) {
      setMoving(false);
      setError(errorText(failure));
    }
  }

  async function switchTo() {
    try {
      const folder = await BackendApi.pickDirectory('profile-switch');
      if (typeof folder !== 'string') return;
      const probe = await BackendApi.probeProfileDir(folder);
      if (probe?.is_current) {
        setError('That is already the current profile directory.');
        return;
      }
      const yes = probe?.has_profile
        ? await askConfirm({
            title: 'Switch to this profile?',
            body: `Tavik will restart into ${folder}. If its vault uses a passphrase, you'll need it to unlock. Your current profile stays intact at ${here}.`,
            confirmLabel: 'Switch & restart',
          })
        : await askConfirm({
            title: probe?.empty ? 'Create a new profile here?' : 'Folder is not a Tavik profile — create one here?',
            body: `Tavik will restart and set up a fresh profile in ${folder}. Your current profile stays intact at ${here}.`,
            confirmLabel: 'Create & restart',
          });
      if (!yes) return;
      await BackendApi.switchProfile(folder);
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  async function lock() {
    try {
      await BackendApi.lockVault();
      onLocked();
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  if (!settings || !machine || !bootstrap || chosen === null) {
    return (
      <div className="page">
        <div className="page__body">
          {error ? (
            <p className="meta meta--danger" style={{ padding: 32 }}>
              {error}
            </p>
          ) : (
            <p className="meta" style={{ padding: 32 }}>
              Loading…
            </p>
          )}
        </div>
      </div>
    );
  }

  const builtinUsable = builtin?.model?.installed === true && builtin.model.capability !== 'unsupported';

  let body: ReactNode;
  switch (section) {
    case 'Display':
      body = <DisplaySection machine={machine} machineName={machineName} />;
      break;
    case 'Recordings':
      body = (
        <RecordingsSection
          settings={settings}
          machine={machine}
          machineName={machineName}
          sources={sources}
          providers={providers}
          builtinUsable={builtinUsable}
          onProvider={(id) => enableProvider(id)}
        />
      );
      break;
    case 'Tags':
      body = <TagsSection />;
      break;
    case 'Calendars':
      body = <CalendarsSection onChanged={onCalendarsChanged} />;
      break;
    case 'Prompts':
      body = <PromptsSection settings={settings} />;
      break;
    case 'Providers':
      body = (
        <ProvidersSection
          rows={providerRowsInOrder(providers)}
          current={current}
          onEnable={enableProvider}
          onSaved={(id) => void providerSaved(id)}
          machine={machine}
          nerd={nerd}
        />
      );
      break;
    case 'MCP':
      body = <McpSection machine={machine} />;
      break;
    case 'Integrations':
      body = INTEGRATION_COMMANDS.every((cmd) => transport().hasCommand(cmd)) ? (
        <IntegrationsSection />
      ) : (
        <EmptyState title={`${section} is not available yet`} body={NOT_YET[section] ?? ''} />
      );
      break;
    case 'Storage':
      body = <StorageSection />;
      break;
    case 'Voiceprints':
      body = <VoiceprintsSection settings={settings} />;
      break;
    case 'Profile':
      body = (
        <ProfileSection
          profileDir={bootstrap.profile_dir ?? null}
          envOverride={bootstrap.env_override ?? null}
          moving={moving}
          onSwitch={() => void switchTo()}
          onMove={() => void move()}
          onLock={() => void lock()}
          onWizard={onLaunchWizard}
          name={typeof settings.user_display_name === 'string' ? settings.user_display_name : ''}
          onName={(name) => saveSetting({ user_display_name: name.trim() === '' ? null : name.trim() })}
        />
      );
      break;
    case 'About':
      body = <AboutSection settings={settings} />;
      break;
    case 'Mobile Sync':
      // The section appears once the back end serves the sync commands.
      if (SYNC_COMMANDS.every((cmd) => transport().hasCommand(cmd))) {
        body = <MobileSyncSection />;
        break;
      }
      body = <EmptyState title={`${section} is not available yet`} body={NOT_YET[section] ?? ''} />;
      break;
    default:
      body = (
        <EmptyState title={`${section} is not available yet`} body={NOT_YET[section] ?? ''} />
      );
  }

  return (
    <div className="page" ref={scroller}>
      <PageHeader
        title={
          <>
            Settings{nerd ? <span className="page-header__badge">Nerd Mode</span> : null}
          </>
        }
      />
      <div className="page__body settings">
        <nav className="settings__nav" aria-label="Settings sections">
          {sections.map((name) => (
            <button
              key={name}
              type="button"
              className={name === section ? 'settings-tab is-on' : 'settings-tab'}
              aria-current={name === section ? 'page' : undefined}
              onClick={() => void choose(name)}
            >
              {name}
            </button>
          ))}
        </nav>
        <div className="settings__content" data-section={section}>
          {body}
          {error ? (
            <p className="meta meta--danger" style={{ marginTop: 16 }}>
              {error}
            </p>
          ) : null}
        </div>
      </div>
    </div>
  );
}
