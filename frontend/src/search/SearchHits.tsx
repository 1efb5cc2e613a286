import { memo, useEffect, useState } from 'react';
import type { SessionFocus } from '../root/routes';
import { formatDayWithYear } from '../state/format';
import { matchSource, splitHighlights, visibleMatches, type SearchHit } from './searchRules';

/** Hits drawn at once; the rest follow in slices so a large answer shows its top rows at once. */
export const FIRST_SLICE = 40;
const NEXT_SLICE = 400;

export function Highlighted({ text, pattern }: { text: string; pattern: RegExp | null }) {
  const pieces = splitHighlights(text, pattern);
  return <>{pieces.map((piece, index) => (index % 2 === 1 ? <mark key={index}>{piece}</mark> : piece))}</>;
}

interface HitRowProps {
  hit: SearchHit;
  pattern: RegExp | null;
  query: string;
  openSession: (sessionId: string, focus?: SessionFocus) => void;
}

const HitRow = memo(function HitRow({ hit, pattern, query, openSession }: HitRowProps) {
  const matches = visibleMatches(hit);
  return (
    <div className="search-hit" role="button" tabIndex={0} onClick={() => openSession(hit.session_id)} onKeyDown={(event) => event.key === 'Enter' && openSession(hit.session_id)}>
      <span className="search-hit__date">{formatDayWithYear(hit.created_at_unix_seconds)}</span>
      <div className="search-hit__body">
        <span className="search-hit__title">
          <Highlighted text={hit.title || hit.session_id} pattern={pattern} />
        </span>
        {matches.length === 0 && hit.match_source === 'metadata' ? <p className="meta">matched on metadata (date / tag filter)</p> : null}
        {matches.map((match, index) => {
          const { label, tab } = matchSource(match.source);
          return (
            <div
              key={index}
              className="search-hit__snippet"
              style={tab ? { cursor: 'pointer' } : undefined}
              title={tab ? `Open ${label}` : undefined}
              onClick={
                tab
                  ? (event) => {
                      event.stopPropagation();
                      const trimmed = query.trim();
                      openSession(hit.session_id, trimmed === '' ? { tab } : { tab, query: trimmed });
                    }
                  : undefined
              }
            >
              <span className="eyebrow">{label}</span> <Highlighted text={match.snippet} pattern={pattern} />
            </div>
          );
        })}
      </div>
    </div>
  );
});

/** The hit rows; a new answer starts again from the first slice. */
export function SearchHits({ hits, pattern, query, openSession }: { hits: SearchHit[] } & Omit<HitRowProps, 'hit'>) {
  const [shown, setShown] = useState(FIRST_SLICE);
  useEffect(() => {
    setShown(FIRST_SLICE);
  }, [hits]);
  useEffect(() => {
    if (shown >= hits.length) return;
    const timer = setTimeout(() => setShown((n) => n + NEXT_SLICE), 0);
    return () => clearTimeout(timer);
  }, [shown, hits]);
  return (
    <div className="search-hits">
      {hits.slice(0, shown).map((hit) => (
        <HitRow key={hit.session_id} hit={hit} pattern={pattern} query={query} openSession={openSession} />
      ))}
    </div>
  );
}
