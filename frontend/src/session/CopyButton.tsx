import { useEffect, useRef, useState } from 'react';
import { copyText } from '../bridge/clipboard';
import { useProviderReadiness } from '../gates/featureGates';
import { copiedText, LARGE_COPY_CHARS } from './sessionText';

type CopyState = 'idle' | 'copied' | 'truncated' | 'failed';

const LABELS: Record<CopyState, string> = {
  idle: 'Copy',
  copied: 'Copied ✓',
  truncated: 'Copied (large — may truncate)',
  failed: 'Copy failed',
};

/** Copies the summary or the transcript, with an AI prompt header when no summarizer is set up. */
export function CopyButton({ kind, text }: { kind: 'summary' | 'transcript'; text: string }) {
  const readiness = useProviderReadiness();
  const [state, setState] = useState<CopyState>('idle');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const settle = (next: CopyState, ms: number) => {
    setState(next);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setState('idle'), ms);
  };
  return (
    <button
      type="button"
      className="btn copy-button"
      disabled={text === ''}
      title={
        readiness.configured
          ? 'Copy to clipboard'
          : 'Copy with an AI prompt header (no summarizer configured — paste into ChatGPT, Claude, etc.)'
      }
      onClick={() => {
        copyText(copiedText(kind, text, readiness.configured)).then(
          () => settle(text.length > LARGE_COPY_CHARS ? 'truncated' : 'copied', 2500),
          () => settle('failed', 4000),
        );
      }}
    >
      {LABELS[state]}
    </button>
  );
}
