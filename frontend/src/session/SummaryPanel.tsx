import type { ReactNode } from 'react';
import { actionAvailable } from '../bridge/availability';
import { EmptyState } from '../controls/EmptyState';
import { NO_AUDIO_BODY, NO_AUDIO_TEXT } from '../finalize/noAudio';
import { MarkdownEditor } from '../controls/MarkdownEditor';
import { ONE_AI_TASK_TEXT, PROVIDERS_SETTINGS_LABEL, providerUnusable, type ProviderReadiness } from '../gates/featureGates';
import { MarkdownView } from '../markdown/MarkdownView';
import { summaryBody } from './sessionText';

export interface Summary {
  markdown: string;
  tldr?: string | null;
  user_edited?: boolean;
}

export interface SummaryPanelProps {
  summary: Summary | null;
  editing: boolean;
  editText: string;
  onEditText: (text: string) => void;
  onStartEdit: () => void;
  onCancelEdit: () => void;
  onSaveEdit: () => void;
  onGenerate: () => void;
  busy: boolean;
  gated: boolean;
  message: string | null;
  provider: ProviderReadiness | null;
  onNavigateToProviders?: () => void;
  /** Nerd Mode: without it Settings → Providers lists no cloud provider. */
  nerd?: boolean;
  /** This computer cannot run the built-in model, so Providers has no model to download either. */
  builtinUnsupported?: boolean;
  /** The meeting is finished and has no transcript: Tavik kept only its audio. */
  audioOnly?: boolean;
  /** Whether any speech model is installed; null while that is not known. */
  speechModelInstalled?: boolean | null;
  /** The meeting is finished with no audio at all: nothing can be transcribed or summarized. */
  noAudio?: boolean;
  /** Why no summary can be saved in the meeting's state now (it waits for its recovery, say); none when one can. */
  editRefusal?: string | null;
  /** Why no summary can be generated in the meeting's state now; none when one can. */
  generateRefusal?: string | null;
}

/** Provider states in which the summary tab offers pasting a summary, not "Generate summary". */
export const PASTE_STATES = ['Missing', 'Unreachable', 'None', 'Unsupported'];
const STATE_LINES: Record<string, string> = {
  None: 'No AI provider selected.',
  Missing: 'No summary provider configured.',
  Unsupported: 'This computer cannot run the built-in model.',
  Unreachable: 'Summary provider is unreachable.',
};

/** What Settings → Providers needs before it offers a cloud provider; the same words as the setup plan's. */
export const CLOUD_NEEDS_NERD_TEXT = 'To use a cloud provider, turn on Nerd Mode in Settings → Display, then open Providers.';

/** Why a summary needs a cloud provider on a computer that cannot run the built-in model. */
export const SUMMARY_NEEDS_CLOUD_TEXT = `Summaries use an AI provider, and this computer cannot run Tavik’s built-in model. ${CLOUD_NEEDS_NERD_TEXT}`;

/** A text with each mention of Settings → Providers made the link to it. */
function withProvidersLink(text: string, link: ReactNode): ReactNode {
  const parts = text.split(PROVIDERS_SETTINGS_LABEL);
  return parts.flatMap((part, index) => (index === 0 ? [part] : [<span key={index}>{link}</span>, part]));
}

/**
 * What would make a summary of a meeting that has only its audio possible on this computer: a
 * transcript first, then something that writes the summary when nothing can yet.
 */
export function audioOnlySummaryText(facts: {
  speechModelInstalled: boolean | null;
  providerReady: boolean;
  nerd: boolean;
  builtinUnsupported: boolean;
}): string {
  const lines = ['A summary is written from the transcript, and this meeting has only its audio.'];
  lines.push(
    facts.speechModelInstalled === false
      ? `Download a speech model in ${PROVIDERS_SETTINGS_LABEL}, then choose ↻ Regen. Transcript in the Action menu.`
      : 'Choose ↻ Regen. Transcript in the Action menu to transcribe it.',
  );
  if (!facts.providerReady) {
    if (!facts.builtinUnsupported) {
      lines.push(`The summary also needs Tavik’s built-in model or a provider, set up in ${PROVIDERS_SETTINGS_LABEL}.`);
    } else if (facts.nerd) {
      lines.push(`This computer cannot run Tavik’s built-in model, so the summary needs a cloud provider, set up in ${PROVIDERS_SETTINGS_LABEL}.`);
    } else {
      lines.push(
        'This computer cannot run Tavik’s built-in model, so the summary needs a cloud provider: turn on Nerd Mode in Settings → Display, then open Providers.',
      );
    }
  }
  return lines.join(' ');
}

function MessageLine({ message }: { message: string | null }) {
  return message ? <p className="meta meta--danger summary-message">{message}</p> : null;
}

/**
 * Why no summary can be written, and the ways on. Settings → Providers is named once: the back
 * end's hint often names it already. Without Nerd Mode, Providers lists no cloud provider, and
 * on a computer that cannot run the built-in model it has nothing at all to set up.
 */
function PasteLine({ lead, link, nerd, nothingToSetUp }: { lead: string; link: ReactNode; nerd: boolean; nothingToSetUp: boolean }) {
  // Where Providers offers nothing, a lead that sends the user there says what does instead.
  if (nothingToSetUp && lead.includes(PROVIDERS_SETTINGS_LABEL)) {
    return <>{`${SUMMARY_NEEDS_CLOUD_TEXT} Copy the transcript (Transcript tab → Copy) into any LLM and paste the result below.`}</>;
  }
  const leadNamesProviders = lead.includes(PROVIDERS_SETTINGS_LABEL);
  const copy =
    leadNamesProviders || nothingToSetUp ? (
      'Copy the transcript (Transcript tab → Copy) into any LLM and paste the result below.'
    ) : (
      <>Copy the transcript (Transcript tab → Copy) into any LLM, paste the result below, or configure a provider in {link}.</>
    );
  return (
    <>
      {nothingToSetUp ? lead : withProvidersLink(lead, link)} {copy}
      {nerd ? null : ` ${CLOUD_NEEDS_NERD_TEXT}`}
    </>
  );
}

/** The summary tab: paste, generate, edit or read the meeting's summary. */
export function SummaryPanel(props: SummaryPanelProps) {
  const { summary, provider, busy, gated, message } = props;
  const state = provider && provider.state !== 'loading' ? provider.state : null;
  const providersLink = props.onNavigateToProviders ? (
    <button type="button" className="btn-link" onClick={props.onNavigateToProviders}>
      {PROVIDERS_SETTINGS_LABEL}
    </button>
  ) : (
    <span>{PROVIDERS_SETTINGS_LABEL}</span>
  );

  // This build may not write summaries at all: then a pasted one is all it offers, or nothing.
  const canGenerate = actionAvailable('generateSummary');
  const canSave = actionAvailable('editSummary');
  if (!summary && !props.editing && !canGenerate && !canSave) {
    return (
      <EmptyState
        inset
        title="Summaries are not available yet"
        body="This version of Tavik cannot write or keep a summary of a meeting yet. The transcript is complete."
      />
    );
  }

  if (!summary && !props.editing && props.noAudio) {
    return (
      <div className="live-off-card summary-panel--no-audio" role="status">
        <p className="live-off-card__title">{NO_AUDIO_TEXT}</p>
        <p className="live-off-card__body">{NO_AUDIO_BODY}</p>
      </div>
    );
  }

  // Neither written nor pasted while the meeting's state allows no summary: say why, offer nothing.
  const refusal = props.generateRefusal ?? props.editRefusal ?? null;
  if (!summary && !props.editing && refusal) {
    return (
      <div className="live-off-card summary-panel--waiting" role="status">
        <p className="live-off-card__title">No summary yet.</p>
        <p className="live-off-card__body">{refusal}</p>
      </div>
    );
  }

  const pasteState = (state !== null && PASTE_STATES.includes(state)) || !canGenerate;
  // Nothing to copy and nothing to generate from: say what would make a summary possible.
  if (!summary && !props.editing && props.audioOnly && (pasteState || props.speechModelInstalled === false)) {
    const text = audioOnlySummaryText({
      speechModelInstalled: props.speechModelInstalled ?? null,
      providerReady: !pasteState,
      nerd: props.nerd !== false,
      builtinUnsupported: props.builtinUnsupported === true,
    });
    return (
      <div className="summary-panel summary-panel--audio-only">
        <p className="meta">{withProvidersLink(text, providersLink)}</p>
        <MessageLine message={message} />
      </div>
    );
  }

  if (!summary && pasteState) {
    return (
      <div className="summary-panel summary-panel--paste">
        <p className="meta">
          {canGenerate ? (
            <PasteLine
              lead={provider?.hint || STATE_LINES[state as string] || ''}
              link={providersLink}
              nerd={props.nerd !== false}
              nothingToSetUp={props.nerd === false && props.builtinUnsupported === true}
            />
          ) : (
            'Writing summaries is not available in this version of Tavik yet. Copy the transcript (Transcript tab → Copy) into any LLM and paste the result below.'
          )}
        </p>
        <textarea
          className="summary-edit"
          style={{ minHeight: 240 }}
          value={props.editText}
          placeholder="Paste a summary from any LLM here, or write your own."
          onChange={(event) => props.onEditText(event.target.value)}
        />
        <div className="summary-panel__actions">
          <button
            type="button"
            className="btn btn--primary"
            disabled={busy || props.editText.trim() === ''}
            onClick={props.onSaveEdit}
          >
            {busy ? 'Saving…' : 'Save summary'}
          </button>
        </div>
        <MessageLine message={message} />
      </div>
    );
  }

  if (!summary && !props.editing) {
    return (
      <div className="summary-panel summary-panel--generate">
        <p>No summary yet.</p>
        <button
          type="button"
          className="btn btn--primary"
          disabled={busy || gated || providerUnusable(provider)}
          title={gated ? ONE_AI_TASK_TEXT : undefined}
          onClick={props.onGenerate}
        >
          {busy ? 'Generating…' : 'Generate summary'}
        </button>
        <MessageLine message={message} />
        {state === 'VaultLocked' ? (
          <p className="hint">The vault is locked — unlock the app to use summaries.</p>
        ) : (
          <p className="meta summary-panel__note">
            Generating runs transcription, dedup, then the AI summary — if this session hasn't been transcribed yet that step
            runs first and can take a minute or two (watch the progress overlay).
          </p>
        )}
      </div>
    );
  }

  if (props.editing) {
    return (
      <div className="summary-panel summary-panel--edit">
        <MarkdownEditor value={props.editText} onChange={props.onEditText} autoFocus minHeight={280} />
        <div className="summary-panel__actions">
          <button
            type="button"
            className="btn btn--primary"
            disabled={busy || !!props.editRefusal}
            title={props.editRefusal ?? undefined}
            onClick={props.onSaveEdit}
          >
            {busy ? 'Saving…' : 'Save'}
          </button>
          <button type="button" className="btn" onClick={props.onCancelEdit}>
            Cancel
          </button>
        </div>
        <MessageLine message={message} />
      </div>
    );
  }

  const shown = summary as Summary;
  return (
    <div className="summary-panel">
      {shown.tldr ? (
        <p className="tldr-callout">
          <strong>TL;DR.</strong> {shown.tldr}
        </p>
      ) : null}
      <div
        className="summary-panel__body"
        title={props.editRefusal ?? 'Click to edit the summary'}
        onClick={props.editRefusal ? undefined : props.onStartEdit}
      >
        <MarkdownView text={summaryBody(shown.markdown ?? '')} />
      </div>
      <MessageLine message={message} />
    </div>
  );
}
