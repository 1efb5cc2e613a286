import { useRef, useState } from 'react';
import { actionAvailable } from '../bridge/availability';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { EmptyState } from '../controls/EmptyState';
import { ONE_AI_TASK_TEXT, PROVIDERS_SETTINGS_LABEL, providerUnusable, type ProviderReadiness } from '../gates/featureGates';
import { CLOUD_NEEDS_NERD_TEXT } from './SummaryPanel';
import { timestampSeconds } from './transcriptTurns';

export interface Chapter {
  start_hms: string;
  title: string;
  summary?: string | null;
}

/** An extraction that kept no chapter, the finalize's included: why, and when. */
export interface ChaptersSkip {
  reason: string;
  at_unix_seconds: number;
}

export interface ChaptersPanelProps {
  chapters: { chapters: Chapter[]; skipped?: ChaptersSkip | null } | null;
  sessionId: string;
  onSeek?: (seconds: number) => void;
  onChanged: () => void;
  disabled: boolean;
  hasTranscript: boolean;
  gated: boolean;
  jobRunning: boolean;
  provider: ProviderReadiness | null;
  onNavigateToProviders?: () => void;
  /** Nerd Mode: without it Settings → Providers lists no cloud provider. */
  nerd?: boolean;
  /** This computer cannot run the built-in model, so Providers has no model to download either. */
  builtinUnsupported?: boolean;
  /** Why chapters cannot be extracted in the meeting's state now (its finalize writes them, say); none when they can. */
  refusal?: string | null;
}

/**
 * With Nerd Mode off on a computer that cannot run the built-in model, Settings → Providers has
 * nothing to set up: the way to chapters is a cloud provider, behind Nerd Mode.
 */
export const CHAPTERS_NEED_CLOUD_TEXT = `Chapters use an AI provider, and this computer cannot run Tavik’s built-in model. ${CLOUD_NEEDS_NERD_TEXT}`;

/** The meeting's topic chapters above the transcript, with their extraction. */
export function ChaptersPanel(props: ChaptersPanelProps) {
  const [extracting, setExtracting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // An extraction of this visit that kept none, shown as the stored one is.
  const [skippedNow, setSkippedNow] = useState<ChaptersSkip | null>(null);
  const inFlight = useRef(false);
  const list = props.chapters?.chapters ?? [];
  const skipped = skippedNow ?? props.chapters?.skipped ?? null;
  const running = extracting || props.jobRunning;
  const unusable = providerUnusable(props.provider);
  // A build without chapter extraction shows what it has and offers nothing.
  const available = actionAvailable('extractChapters');

  const extract = async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setExtracting(true);
    setError(null);
    setSkippedNow(null);
    try {
      const answer = (await BackendApi.extractSessionChapters(props.sessionId)) as { skipped?: boolean; reason?: string } | null;
      if (answer?.skipped && answer.reason) setSkippedNow({ reason: answer.reason, at_unix_seconds: Math.floor(Date.now() / 1000) });
      else if (answer?.skipped) setError('Chapter extraction was skipped — the transcript may be empty.');
      else props.onChanged();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      inFlight.current = false;
      setExtracting(false);
    }
  };

  // A chosen provider that cannot run is named with what stands in its way
  // (the back end's hint: still downloading, no graphics card, no key);
  // "set one up" is the cause only when none is chosen.
  const cause = unusable && props.provider?.provider && props.provider.hint ? props.provider.hint : null;
  const chosen = props.provider?.provider === 'local' ? 'the built-in model' : props.provider?.provider;
  const causeLine = cause ? `Chapters use ${chosen}. ${cause}` : null;
  const nothingToSetUp = props.nerd === false && props.builtinUnsupported === true;

  const refusal = props.refusal ?? null;
  let tooltip: string;
  if (refusal) tooltip = refusal;
  else if (props.gated) tooltip = ONE_AI_TASK_TEXT;
  else if (causeLine) tooltip = nothingToSetUp ? `${causeLine} ${CLOUD_NEEDS_NERD_TEXT}` : causeLine;
  else if (unusable && nothingToSetUp) tooltip = CHAPTERS_NEED_CLOUD_TEXT;
  else if (unusable) tooltip = `Chapters need an AI provider. Set one up in ${PROVIDERS_SETTINGS_LABEL}.`;
  else if (props.hasTranscript) tooltip = 'Run the summary LLM over the transcript to identify topic chapters.';
  else tooltip = 'Chapters are cut from the transcript. Transcribe this meeting first.';

  return (
    <section className="panel-card chapters-panel">
      <div className="panel-card__head">
        <span>
          <strong className="side-group__title">Chapters </strong>
          {list.length > 0 ? `(${list.length})` : null}
        </span>
        {available ? (
          <button
            type="button"
            className="btn"
            disabled={running || refusal !== null || props.gated || props.disabled || unusable || !props.hasTranscript}
            title={tooltip}
            onClick={() => void extract()}
          >
            {running ? 'Extracting…' : list.length > 0 ? 'Regenerate Chapters' : 'Extract chapters'}
          </button>
        ) : null}
      </div>
      {!available && list.length === 0 ? (
        <EmptyState inset title="Chapters are not available yet" body="This version of Tavik cannot find the topics of a meeting yet." />
      ) : null}
      {available && causeLine && nothingToSetUp ? <p className="meta">{`${causeLine} ${CLOUD_NEEDS_NERD_TEXT}`}</p> : null}
      {available && unusable && !causeLine && nothingToSetUp ? <p className="meta">{CHAPTERS_NEED_CLOUD_TEXT}</p> : null}
      {available && causeLine && !nothingToSetUp ? (
        <p className="meta">
          {causeLine}
          {props.onNavigateToProviders ? (
            <>
              {' '}
              <button type="button" className="btn-link" onClick={props.onNavigateToProviders}>
                {PROVIDERS_SETTINGS_LABEL}
              </button>
            </>
          ) : null}
        </p>
      ) : null}
      {available && unusable && !causeLine && !nothingToSetUp ? (
        <p className="meta">
          Chapters use your AI provider. Set one up in{' '}
          {props.onNavigateToProviders ? (
            <button type="button" className="btn-link" onClick={props.onNavigateToProviders}>
              {PROVIDERS_SETTINGS_LABEL}
            </button>
          ) : (
            PROVIDERS_SETTINGS_LABEL
          )}{' '}
          to enable this.
        </p>
      ) : null}
      {error ? <p className="meta meta--danger">{error}</p> : null}
      {available && list.length === 0 && !running && !error && !unusable && skipped ? (
        <EmptyState
          inset
          title="No chapters kept"
          body={`Tavik looked for this meeting’s chapters, but kept none: ${skipped.reason.replace(/[.\s]+$/, '')}. ${
            props.hasTranscript ? 'Extract them again from the transcript below, perhaps with another model.' : 'Transcribe this meeting to extract them.'
          }`}
        />
      ) : null}
      {available && list.length === 0 && !running && !error && !unusable && !skipped ? (
        <EmptyState
          inset
          title="No chapters yet"
          body={`Chapters mark where this meeting changed topic, each with a timestamp that jumps the transcript there. ${
            refusal ?? (props.hasTranscript ? 'Extract them from the transcript below.' : 'Transcribe this meeting to extract them.')
          }`}
        />
      ) : null}
      {list.length > 0 ? (
        <ol className="chapters-panel__list">
          {list.map((chapter, index) => (
            <li key={`${chapter.start_hms}-${index}`}>
              <button
                type="button"
                className="chapter-row"
                disabled={!props.onSeek}
                onClick={() => props.onSeek?.(timestampSeconds(chapter.start_hms))}
              >
                <span className="chapter-row__ts">{chapter.start_hms}</span>
                <span>
                  <strong>{chapter.title}</strong>
                  {chapter.summary ? <span className="chapter-row__summary">{chapter.summary}</span> : null}
                </span>
              </button>
            </li>
          ))}
        </ol>
      ) : null}
    </section>
  );
}
