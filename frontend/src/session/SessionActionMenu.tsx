import { useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { useDismissOnOutside } from '../furniture/useDismissOnOutside';
import { ONE_AI_TASK_TEXT, providerUnusable, useNerdMode, type ProviderReadiness } from '../gates/featureGates';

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
  onSendTo: (integrationId: string) => void;
  onDeleteRecording: () => void;
  onDeleteChat?: () => void;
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
  const regenEnabled = props.hasSummary && !props.gated && !unusable;

  return (
    <div className="action-menu" ref={box}>
      <button type="button" className="btn" disabled={props.busy} aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
        Action <span className="action-menu__caret">▾</span>
      </button>
      {open ? (
        <div className="menu action-menu__pop" role="menu">
          <button type="button" role="menuitem" className="menu__item" disabled={!props.hasSummary} onClick={choose(props.onEditSummary)}>
            ✎ Edit summary
          </button>
          <div className="action-menu__subwrap" onMouseEnter={() => regenEnabled && setSub('regen')} onMouseLeave={() => setSub(null)}>
            <button
              type="button"
              role="menuitem"
              className="menu__item"
              disabled={!regenEnabled}
              title={props.gated ? ONE_AI_TASK_TEXT : undefined}
              onClick={() => setSub((was) => (was === 'regen' ? null : 'regen'))}
            >
              ↻ Regen. Summary ◂
            </button>
            {sub === 'regen' ? (
              <div className="menu action-menu__pop action-menu__pop--sub" role="menu">
                {props.prompts.map((prompt) => (
                  <button key={prompt.id} type="button" role="menuitem" className="menu__item" onClick={choose(() => props.onRegenSummary(prompt.id))}>
                    {prompt.name}
                  </button>
                ))}
              </div>
            ) : null}
          </div>
          <button type="button" role="menuitem" className="menu__item" onClick={choose(props.onRegenTranscript)}>
            ↻ Regen. Transcript
          </button>
          {nerd ? (
            <>
              <button
                type="button"
                role="menuitem"
                className="menu__item"
                disabled={unusable}
                title="Clean up punctuation/casing and redact secrets via the AI provider. Sends the transcript to your configured provider."
                onClick={choose(props.onPolish)}
              >
                ✦ Polish Transcript
              </button>
              <button
                type="button"
                role="menuitem"
                className="menu__item"
                title="Rebuild any missing files (transcript, audio, summary, chapters) without re-running what's already there."
                onClick={choose(props.onRepair)}
              >
                ✚ Repair missing files
              </button>
              <div className="menu__sep" />
              <button
                type="button"
                role="menuitem"
                className="menu__item"
                title="Move everything after a point in the transcript into its own recording."
                onClick={choose(props.onSplitHint)}
              >
                ⤨ Split into new meeting
              </button>
              <button
                type="button"
                role="menuitem"
                className="menu__item"
                title="Trim a recording that was left running after the meeting ended."
                onClick={choose(props.onDeleteFromHint)}
              >
                ✂ Delete from a point…
              </button>
            </>
          ) : null}
          <div className="menu__sep" />
          <div className="action-menu__subwrap" onMouseEnter={() => setSub('send')} onMouseLeave={() => setSub(null)}>
            <button type="button" role="menuitem" className="menu__item" onClick={() => setSub((was) => (was === 'send' ? null : 'send'))}>
              ↗ Send To… ◂
            </button>
            {sub === 'send' ? (
              <div className="menu action-menu__pop action-menu__pop--sub" role="menu">
                {integrations.length === 0 ? (
                  <div className="menu__item menu__item--note">Define in Settings &gt; Integrations</div>
                ) : (
                  integrations.map((row) => (
                    <button key={row.id} type="button" role="menuitem" className="menu__item" onClick={choose(() => props.onSendTo(row.id))}>
                      {row.name}
                      {props.sentIntegrationIds.includes(row.id) ? <span aria-label="already sent"> ✓</span> : null}
                    </button>
                  ))
                )}
              </div>
            ) : null}
          </div>
          <button type="button" role="menuitem" className="menu__item" onClick={choose(props.onExportMd)}>
            ⇩ Export .md
          </button>
          <button
            type="button"
            role="menuitem"
            className="menu__item"
            disabled={!props.onExportAudio}
            onClick={choose(() => props.onExportAudio?.('opus'))}
          >
            ⇩ Export audio (.opus)
          </button>
          <button
            type="button"
            role="menuitem"
            className="menu__item"
            disabled={!props.onExportAudio}
            onClick={choose(() => props.onExportAudio?.('wav'))}
          >
            ⇩ Export audio (.wav)
          </button>
          <div className="menu__sep" />
          <button type="button" role="menuitem" className="menu__item menu__item--danger" onClick={choose(props.onDeleteRecording)}>
            ✕ Delete recording…
          </button>
          {props.onDeleteChat ? (
            <button type="button" role="menuitem" className="menu__item menu__item--danger" onClick={choose(props.onDeleteChat)}>
              ✕ Delete chat…
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
