import { useRef, useState, type ReactNode } from 'react';
import { actionAvailable, UNAVAILABLE_TEXT, type PageAction } from '../bridge/availability';
import { BackendApi } from '../bridge/backendApi';
import { useDismissOnOutside } from '../furniture/useDismissOnOutside';
import { ONE_AI_TASK_TEXT, providerUnusable, useNerdMode, type ProviderReadiness } from '../gates/featureGates';
import { asrModelsStore } from '../state/stores';
import { actionRefusal, type SessionState } from './sessionState';

export interface PromptRow {
  id: string;
  name: string;
}

interface IntegrationRow {
  id: string;
  name: string;
  enabled: boolean;
}

export interface SessionActionMenuProps {
  hasSummary: boolean;
  busy: boolean;
  gated: boolean;
  /** Where the meeting stands: each state offers its own list of actions (finished when not given). */
  state?: SessionState;
  /** Whether a speech model is installed (null while unknown): without one nothing can transcribe. */
  speechModelInstalled?: boolean | null;
  provider: ProviderReadiness | null;
  prompts: PromptRow[];
  sentIntegrationIds: string[];
  onEditSummary: () => void;
  onRegenSummary: (promptId: string) => void;
  onRegenTranscript: () => void;
  onPolish: () => void;
  onRepair: () => void;
  onSplitHint: () => void;
  onDeleteFromHint: () => void;
  onExportMd: () => void;
  onExportAudio?: (format: 'opus' | 'wav') => void;
  onSendTo: (integrationId: string, name: string) => void;
  onDeleteRecording: () => void;
  onDeleteChat?: () => void;
}

interface MenuItemProps {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  title?: string;
  danger?: boolean;
}

/** One entry of the menu or of one of its sub-menus. */
function MenuItem({ children, onClick, disabled, title, danger = false }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      className={danger ? 'menu__item menu__item--danger' : 'menu__item'}
      disabled={disabled}
      title={title}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

const AUDIO_FORMATS = ['opus', 'wav'] as const;

/** Why "Regen. Transcript" is not offered while no speech model is installed. */
export const NO_SPEECH_MODEL_TEXT = 'No speech model is installed. Download one in Settings → Providers to transcribe this meeting.';

/**
 * Where "Send To…" destinations are defined, said without Nerd Mode too: the Integrations section
 * is shown only with Nerd Mode on.
 */
export function sendToDefineText(nerd: boolean): string {
  return nerd ? 'Define in Settings > Integrations' : 'Turn on Nerd Mode in Settings → Display, then define one in Settings > Integrations';
}

/** The "Action" menu of the session page: everything done to a meeting as a whole. */
export function SessionActionMenu(props: SessionActionMenuProps) {
  const nerd = useNerdMode();
  const [open, setOpen] = useState(false);
  const [sub, setSub] = useState<'regen' | 'send' | null>(null);
  const [integrations, setIntegrations] = useState<IntegrationRow[]>([]);
  const box = useRef<HTMLDivElement>(null);
  const close = () => {
    setOpen(false);
    setSub(null);
  };
  useDismissOnOutside(open, box, close);

  const toggle = () => {
    if (open) {
      close();
      return;
    }
    setOpen(true);
    // Whether a speech model is installed decides Regen. Transcript: asked afresh, so a model
    // put in place since the list was read is seen.
    asrModelsStore.refresh().catch(() => {});
    if (!actionAvailable('sendTo')) return;
    BackendApi.listIntegrations().then(
      (rows: IntegrationRow[] | null) => setIntegrations((rows ?? []).filter((row) => row.enabled)),
      () => setIntegrations([]),
    );
  };

  const choose = (action: () => void) => () => {
    close();
    action();
  };

  const unusable = providerUnusable(props.provider);
  // An action whose commands this build has no handler for is shown, greyed, with the reason;
  // so is one the meeting's state does not offer, with the state's reason.
  const state = props.state ?? 'finished';
  const can = (action: PageAction) => actionAvailable(action) && actionRefusal(state, action) === null;
  const offTitle = (action: PageAction, otherwise?: string) =>
    !actionAvailable(action) ? UNAVAILABLE_TEXT : (actionRefusal(state, action) ?? otherwise);
  const noSpeechModel = props.speechModelInstalled === false;
  const regenEnabled = props.hasSummary && !props.gated && !unusable && can('generateSummary');
  const sendTo = can('sendTo');

  return (
    <div className="action-menu" ref={box}>
      <button type="button" className="btn" disabled={props.busy} aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
        Action <span className="action-menu__caret">▾</span>
      </button>
      {open ? (
        <div className="menu action-menu__pop" role="menu">
          <MenuItem disabled={!props.hasSummary || !can('editSummary')} title={offTitle('editSummary')} onClick={choose(props.onEditSummary)}>
            ✎ Edit summary
          </MenuItem>
          <div className="action-menu__subwrap" onMouseEnter={() => regenEnabled && setSub('regen')} onMouseLeave={() => setSub(null)}>
            <MenuItem
              disabled={!regenEnabled}
              title={offTitle('generateSummary', props.gated ? ONE_AI_TASK_TEXT : undefined)}
              onClick={() => setSub((was) => (was === 'regen' ? null : 'regen'))}
            >
              ↻ Regen. Summary ◂
            </MenuItem>
            {sub === 'regen' ? (
              <div className="menu action-menu__pop action-menu__pop--sub" role="menu">
                {props.prompts.map((prompt) => (
                  <MenuItem key={prompt.id} onClick={choose(() => props.onRegenSummary(prompt.id))}>
                    {prompt.name}
                  </MenuItem>
                ))}
              </div>
            ) : null}
          </div>
          <MenuItem
            disabled={!can('regenTranscript') || noSpeechModel}
            title={offTitle('regenTranscript', noSpeechModel ? NO_SPEECH_MODEL_TEXT : undefined)}
            onClick={choose(props.onRegenTranscript)}
          >
            ↻ Regen. Transcript
          </MenuItem>
          {nerd ? (
            <>
              <MenuItem
                disabled={unusable || !can('polishTranscript')}
                title={offTitle(
                  'polishTranscript',
                  'Clean up punctuation/casing and redact secrets via the AI provider. Sends the transcript to your configured provider.',
                )}
                onClick={choose(props.onPolish)}
              >
                ✦ Polish Transcript
              </MenuItem>
              <MenuItem
                disabled={!can('repairSession')}
                title={offTitle(
                  'repairSession',
                  "Rebuild any missing files (transcript, audio, summary, chapters) without re-running what's already there.",
                )}
                onClick={choose(props.onRepair)}
              >
                ✚ Repair missing files
              </MenuItem>
              <div className="menu__sep" />
              <MenuItem
                disabled={!can('splitSession')}
                title={offTitle('splitSession', 'Move everything after a point in the transcript into its own recording.')}
                onClick={choose(props.onSplitHint)}
              >
                ⤨ Split into new meeting
              </MenuItem>
              <MenuItem
                disabled={!can('truncateSession')}
                title={offTitle('truncateSession', 'Trim a recording that was left running after the meeting ended.')}
                onClick={choose(props.onDeleteFromHint)}
              >
                ✂ Delete from a point…
              </MenuItem>
            </>
          ) : null}
          <div className="menu__sep" />
          <div className="action-menu__subwrap" onMouseEnter={() => sendTo && setSub('send')} onMouseLeave={() => setSub(null)}>
            <MenuItem disabled={!sendTo} title={offTitle('sendTo')} onClick={() => setSub((was) => (was === 'send' ? null : 'send'))}>
              ↗ Send To… ◂
            </MenuItem>
            {sub === 'send' ? (
              <div className="menu action-menu__pop action-menu__pop--sub" role="menu">
                {integrations.length === 0 ? (
                  <div className="menu__item menu__item--note">{sendToDefineText(nerd)}</div>
                ) : (
                  integrations.map((row) => (
                    <MenuItem key={row.id} onClick={choose(() => props.onSendTo(row.id, row.name))}>
                      {row.name}
                      {props.sentIntegrationIds.includes(row.id) ? <span aria-label="already sent"> ✓</span> : null}
                    </MenuItem>
                  ))
                )}
              </div>
            ) : null}
          </div>
          <MenuItem disabled={!can('exportMarkdown')} title={offTitle('exportMarkdown')} onClick={choose(props.onExportMd)}>
            ⇩ Export .md
          </MenuItem>
          {AUDIO_FORMATS.map((format) => (
            <MenuItem
              key={format}
              disabled={!props.onExportAudio || !can('exportAudio')}
              title={offTitle('exportAudio')}
              onClick={choose(() => props.onExportAudio?.(format))}
            >
              ⇩ Export audio (.{format})
            </MenuItem>
          ))}
          <div className="menu__sep" />
          <MenuItem
            danger
            disabled={actionRefusal(state, 'deleteRecording') !== null}
            title={actionRefusal(state, 'deleteRecording') ?? undefined}
            onClick={choose(props.onDeleteRecording)}
          >
            ✕ Delete recording…
          </MenuItem>
          {props.onDeleteChat && actionAvailable('deleteChat') ? (
            <MenuItem danger onClick={choose(props.onDeleteChat)}>
              ✕ Delete chat…
            </MenuItem>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
