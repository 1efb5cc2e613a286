import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { AiRequiredDialog } from '../ai/AiRequiredDialog';
import { EmptyState } from '../controls/EmptyState';
import { useProviderReadiness } from '../gates/featureGates';
import { PageHeader } from '../layout/PageHeader';
import type { SessionFocus } from '../root/routes';
import { formatDayWithYear, formatHms } from '../state/format';
import { useTags } from '../state/library';
import type { VoiceModelStatus } from '../participants/participantRules';
import { TagChip } from '../tags/TagChip';
import { askQuestion, cancelQuestion, resetQuestion, useQa, type Citation } from './qaStore';
import { SearchHits } from './SearchHits';
import { activeFilterCount, cutExcerpt, isQuestion, queryTerms, searchRequest, termPattern, type SearchHit } from './searchRules';
import { scoreText } from './snippetText';

export interface SearchViewProps {
  openSession: (sessionId: string, focus?: SessionFocus) => void;
  goProviders: () => void;
}

interface Contact {
  id: string;
  display_name: string;
  emails: string[];
}

const SEARCH_DELAY_MS = 200;
const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
const PERSON_ON: CSSProperties = { background: 'var(--gold-tint)', border: '1px solid var(--gold)', color: 'var(--gold-text)', fontWeight: 600 };

function CitationRow({ citation, openSession }: { citation: Citation; openSession: SearchViewProps['openSession'] }) {
  const hasMoment = typeof citation.start_ms === 'number';
  let label = citation.session_title || citation.session_id;
  if (typeof citation.created_at_unix_seconds === 'number') label += ` · ${formatDayWithYear(citation.created_at_unix_seconds)}`;
  if (hasMoment) label += ` · ${formatHms((citation.start_ms as number) / 1000)} ▸`;
  return (
    <li className="qa-citation">
      <button
        type="button"
        className="btn-link"
        title={hasMoment ? 'Open the recording at this moment' : 'Open the recording'}
        onClick={() =>
          openSession(citation.session_id, hasMoment ? { tab: 'transcript', seekMs: citation.start_ms as number } : { tab: 'transcript' })
        }
      >
        {label}
      </button>{' '}
      <span className="meta">score {scoreText(citation.score)}</span>
      <p className="meta qa-citation__excerpt">{cutExcerpt(citation.excerpt ?? '')}</p>
    </li>
  );
}

/**
 * Why questions across the library cannot be asked on this computer, where Ask would be; null
 * while the sentence-embedding model is in place or its state is not known.
 */
export function embeddingModelMissingNote(status: VoiceModelStatus | null): string | null {
  switch (status?.state) {
    case 'missing':
      return `Questions across your meetings need Tavik’s sentence-embedding model, which is not on this computer (Tavik looks for it in ${status.path}). scripts/run fetches it when the network is there; Settings → Providers shows the command that fetches it. Keyword search works without it.`;
    case 'unreadable':
      return `Questions across your meetings need Tavik’s sentence-embedding model, which Tavik could not read at ${status.path} (${status.error || 'unknown error'}). Keyword search works without it.`;
    default:
      return null;
  }
}

/** Keyword search over the library, and questions across every meeting when the query ends with "?". */
export function SearchView({ openSession, goProviders }: SearchViewProps) {
  const qa = useQa();
  // Opened while a question is held (from its toast or the rail): the view shows that question.
  const [query, setQuery] = useState(() => (qa.status === 'asking' || qa.status === 'done' || qa.status === 'error' ? (qa.query ?? '') : ''));
  const [tagIds, setTagIds] = useState<string[]>([]);
  const [contactIds, setContactIds] = useState<string[]>([]);
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [results, setResults] = useState<SearchHit[]>([]);
  const [searched, setSearched] = useState(false);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [aiOpen, setAiOpen] = useState(false);
  const [contacts, setContacts] = useState<Contact[]>([]);
  const readiness = useProviderReadiness();
  const tags = useTags();
  const input = useRef<HTMLInputElement>(null);
  const searchGeneration = useRef(0);
  const question = isQuestion(query);

  // Questions across the library run on the sentence-embedding model: without it, Ask is not offered.
  const [embeddingModel, setEmbeddingModel] = useState<VoiceModelStatus | null>(null);
  useEffect(() => {
    let alive = true;
    BackendApi.embeddingModelStatus().then(
      (status: unknown) => alive && setEmbeddingModel((status as VoiceModelStatus | null) ?? null),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  const cannotAsk = embeddingModelMissingNote(embeddingModel);

  useEffect(() => {
    input.current?.focus();
    BackendApi.listContacts().then(
      (list) => setContacts(Array.isArray(list) ? [...(list as Contact[])].sort((a, b) => collator.compare(a.display_name, b.display_name)) : []),
      () => setContacts([]),
    );
  }, []);

  useEffect(() => {
    if (question) {
      searchGeneration.current += 1;
      setResults([]);
      setSearched(false);
      setSearching(false);
      return;
    }
    const timer = setTimeout(() => {
      // Only the newest search may fill the list: an older answer arriving late is dropped.
      searchGeneration.current += 1;
      const mine = searchGeneration.current;
      setError(null);
      setSearching(true);
      BackendApi.searchSessions(searchRequest({ query, tagIds, contactIds, from, to })).then(
        (hits) => {
          if (mine !== searchGeneration.current) return;
          setResults(Array.isArray(hits) ? (hits as SearchHit[]) : []);
          setSearched(true);
          setSearching(false);
        },
        (failure: unknown) => {
          if (mine !== searchGeneration.current) return;
          setError(errorText(failure));
          setResults([]);
          setSearched(true);
          setSearching(false);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [question, query, tagIds, contactIds, from, to]);

  const changeQuery = (next: string) => {
    setQuery(next);
    if (!isQuestion(next) && (qa.status === 'done' || qa.status === 'error' || qa.status === 'cancelled')) resetQuestion();
  };

  const ask = () => {
    const trimmed = query.trim();
    if (trimmed === '' || cannotAsk !== null) return;
    if (!readiness.configured) {
      if (readiness.state === 'Installing') setError(readiness.hint || "Tavik's model is still downloading.");
      else setAiOpen(true);
      return;
    }
    setError(null);
    askQuestion(trimmed);
  };

  const pattern = useMemo(() => termPattern(queryTerms(query)), [query]);
  const sortedTags = useMemo(() => [...tags].sort((a, b) => collator.compare(a.name, b.name)), [tags]);
  const active = activeFilterCount({ query, tagIds, contactIds, from, to });
  const toggle = (list: string[], id: string) => (list.includes(id) ? list.filter((other) => other !== id) : [...list, id]);
  const asking = qa.status === 'asking';
  const errorLine = error ?? qa.error;

  return (
    <div className="page search-page">
      <PageHeader title="Search" />
      <div className="page__body" style={{ maxWidth: 860 }}>
        <div className="search-input-row" style={{ display: 'flex', gap: 8 }}>
          <input
            ref={input}
            className="field__control"
            style={{ width: '100%' }}
            aria-label="Search"
            placeholder="Search your meetings, or end with ? to ask a question"
            value={query}
            onChange={(event) => changeQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && question) {
                event.preventDefault();
                ask();
              }
            }}
          />
          {question ? (
            <>
              <button
                type="button"
                className="btn btn--primary"
                aria-busy={asking}
                disabled={asking || query.trim().length < 4 || cannotAsk !== null}
                title={cannotAsk ?? undefined}
                onClick={ask}
              >
                {asking ? 'Thinking…' : 'Ask'}
              </button>
              {asking ? (
                <button type="button" className="btn" onClick={cancelQuestion}>
                  Cancel
                </button>
              ) : null}
            </>
          ) : null}
        </div>
        {question && cannotAsk !== null ? <p className="meta search-cannot-ask">{cannotAsk}</p> : null}
        <p className="meta search-syntax">
          Every word has to match · <code>"quote"</code> an exact phrase
        </p>
        <div className="search-bar" style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
          <button type="button" className="btn" aria-expanded={filtersOpen} onClick={() => setFiltersOpen((was) => !was)}>
            {filtersOpen ? 'Hide filters ▴' : 'Filters ▾'}
            {active > 0 ? ` (${active} active)` : ''}
          </button>
          <span className="meta search-count" role="status">
            {searching ? 'Searching…' : searched ? `${results.length} ${results.length === 1 ? 'match' : 'matches'}` : ''}
          </span>
        </div>
        {filtersOpen ? (
          <div className="panel-card search-filters">
            <p className="eyebrow">Tags</p>
            <div className="search-filters__chips">
              {sortedTags.length === 0 ? <span className="meta">(no tags yet)</span> : null}
              {sortedTags.map((tag) =>
                tagIds.includes(tag.id) ? (
                  <TagChip key={tag.id} tag={tag} onRemove={() => setTagIds((list) => toggle(list, tag.id))} />
                ) : (
                  <button key={tag.id} type="button" className="tag-chip tag-chip--ghost" onClick={() => setTagIds((list) => toggle(list, tag.id))}>
                    ○ {tag.name}
                  </button>
                ),
              )}
            </div>
            <p className="eyebrow">People</p>
            <div className="search-filters__chips">
              {contacts.length === 0 ? <span className="meta">(no people yet)</span> : null}
              {contacts.map((contact) => {
                const on = contactIds.includes(contact.id);
                return (
                  <button
                    key={contact.id}
                    type="button"
                    className={on ? 'tag-chip' : 'tag-chip tag-chip--ghost'}
                    style={on ? PERSON_ON : undefined}
                    title={(contact.emails ?? []).join(', ')}
                    aria-pressed={on}
                    onClick={() => setContactIds((list) => toggle(list, contact.id))}
                  >
                    {on ? '✕' : '○'} {contact.display_name}
                  </button>
                );
              })}
            </div>
            <div className="search-filters__dates" style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
              <label>
                From <input type="date" className="field__control" value={from} onChange={(event) => setFrom(event.target.value)} />
              </label>
              <label>
                To <input type="date" className="field__control" value={to} onChange={(event) => setTo(event.target.value)} />
              </label>
              {from || to ? (
                <button
                  type="button"
                  className="btn"
                  onClick={() => {
                    setFrom('');
                    setTo('');
                  }}
                >
                  Clear dates
                </button>
              ) : null}
            </div>
          </div>
        ) : null}
        {errorLine ? <p className="meta meta--danger">{errorLine}</p> : null}
        {asking && qa.partial !== '' ? (
          <div className="panel-card qa-card">
            <p className="eyebrow">Answer · streaming…</p>
            <p className="qa-answer">{qa.partial}</p>
          </div>
        ) : null}
        {qa.status === 'done' && qa.answer ? (
          <div className="panel-card qa-card">
            <p className="eyebrow">
              Answer · {qa.answer.indexed_sessions} indexed · {qa.answer.total_chunks} {qa.answer.total_chunks === 1 ? 'chunk' : 'chunks'}
            </p>
            <p className="qa-answer">{qa.answer.answer}</p>
            {qa.answer.citations?.length > 0 ? (
              <>
                <p className="eyebrow">Sources</p>
                <ul className="qa-citations">
                  {qa.answer.citations.map((citation, index) => (
                    <CitationRow key={index} citation={citation} openSession={openSession} />
                  ))}
                </ul>
              </>
            ) : null}
          </div>
        ) : null}
        {searched && results.length === 0 && !error ? (
          <EmptyState
            inset
            title="No matches"
            body="Try fewer words, or end the query with a question mark to ask across every meeting instead."
          />
        ) : null}
        <SearchHits hits={results} pattern={pattern} query={query} openSession={openSession} />
      </div>
      <AiRequiredDialog open={aiOpen} feature="Q&A" onClose={() => setAiOpen(false)} onOpenProviders={goProviders} />
    </div>
  );
}
