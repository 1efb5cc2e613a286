import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorMessage } from '../bridge/errorText';
import { useBackendEvent } from '../bridge/events';
import { EmptyState } from '../controls/EmptyState';
import { PageHeader } from '../layout/PageHeader';
import type { SessionFocus } from '../root/routes';
import { SessionPage } from '../session/SessionPage';
import type { JobMode } from '../session/sessionJobs';
import { onLibraryChanged, useTags } from '../state/library';
import { useContentKeyState } from '../vault/contentKeyState';
import {
  clampListWidth,
  filterByTags,
  filterTags,
  LIST_WIDTH_KEY,
  parseListWidth,
  shownSession,
  sortNewestFirst,
  type SessionRow,
} from './libraryList';
import { NewMeetingDialog } from './NewMeetingDialog';
import { SessionRowItem } from './SessionRowItem';
import { TagToggleChip } from '../tags/TagToggleChip';

export interface LibraryViewProps {
  selectedSessionId: string | null;
  recordingSessionId: string | null;
  focus?: SessionFocus;
  onSelect: (sessionId: string) => void;
  onStartRecording: () => void;
  onStartSummarize: (sessionId: string, title: string, mode: JobMode, promptId?: string | null) => void;
  processingSessionIds: string[];
  onNavigateToProviders?: () => void;
  onEnterRecoveryKey: () => void;
}

// The last list, kept so that the page shows it at once when it is mounted again; none until the
// first answer, so that a library still loading is never shown as an empty one.
let lastList: SessionRow[] | null = null;

function storedWidth(): number | null {
  try {
    return parseListWidth(window.localStorage.getItem(LIST_WIDTH_KEY));
  } catch {
    return null;
  }
}

/** All meetings, newest first, with the selected meeting's page beside them. */
export function LibraryView(props: LibraryViewProps) {
  const tags = useTags();
  const keyState = useContentKeyState();
  const [listed, setListed] = useState<SessionRow[] | null>(lastList);
  const rows = listed ?? [];
  const [filters, setFilters] = useState<string[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [width, setWidth] = useState<number | null>(storedWidth);
  const [dialog, setDialog] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const widthRef = useRef(width);
  widthRef.current = width;

  // Any list that arrives is the library as it stands: a failure said before is over.
  const store = (list: SessionRow[] | null) => {
    lastList = sortNewestFirst(Array.isArray(list) ? list : []);
    setListed(lastList);
    setLoadError(null);
  };
  const load = useCallback(() => {
    BackendApi.listSessions().then(store, (error: unknown) => setLoadError(errorMessage(error)));
  }, []);

  useEffect(() => {
    load();
  }, [load, keyState]);
  useBackendEvent('encryption:keys_changed', load);
  useEffect(
    () =>
      onLibraryChanged(() => {
        BackendApi.listSessions().then(store, () => {});
      }),
    [],
  );

  const filtered = filterByTags(rows, filters);
  const shown = shownSession(filtered, props.selectedSessionId, props.recordingSessionId);
  const offeredFilters = filterTags(tags, rows);

  const startDrag = (event: React.MouseEvent) => {
    event.preventDefault();
    const left = listRef.current?.getBoundingClientRect().left ?? 0;
    const move = (e: MouseEvent) => setWidth(clampListWidth(e.clientX - left));
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      if (widthRef.current !== null) {
        try {
          window.localStorage.setItem(LIST_WIDTH_KEY, String(widthRef.current));
        } catch {
          // The width holds for this visit all the same.
        }
      }
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const filterChips =
    offeredFilters.length > 0 ? (
      <>
        {offeredFilters.map((tag) => {
          const on = filters.includes(tag.id);
          return (
            <TagToggleChip
              key={tag.id}
              tag={tag}
              on={on}
              onToggle={() => setFilters((was) => (on ? was.filter((id) => id !== tag.id) : [...was, tag.id]))}
            />
          );
        })}
        {filters.length > 0 ? (
          <button type="button" className="btn-link" onClick={() => setFilters([])}>
            clear
          </button>
        ) : null}
      </>
    ) : undefined;

  let body;
  if (keyState !== 'ok') {
    const missing = keyState === 'missing';
    body = (
      <EmptyState
        title={missing ? 'Waiting for your other desktop' : 'Your recordings are locked'}
        body={
          missing
            ? "This profile's encryption key has not synced in yet. You can keep recording; your recordings open once it arrives."
            : 'You can keep recording. Enter your recovery key to open your recordings.'
        }
        action={
          <button type="button" className="btn btn--primary" onClick={props.onEnterRecoveryKey}>
            Enter recovery key
          </button>
        }
      />
    );
  } else {
    let list;
    if (listed === null) {
      // Rows land where this line stands; the empty library's words wait for an answer that says so.
      list = loadError ? null : <p className="meta library__loading">Loading…</p>;
    } else if (!loadError && rows.length === 0) {
      list = (
        <EmptyState
          title="No meetings yet"
          body="Recorded meetings land here, newest first, each with its transcript, summary and notes."
          action={
            <button type="button" className="btn btn--primary" onClick={props.onStartRecording}>
              Record a meeting
            </button>
          }
        />
      );
    } else if (!loadError && filtered.length === 0) {
      list = (
        <EmptyState
          title="No meetings carry these tags"
          body="The filter above is narrowing the list to meetings that carry every tag you picked. Drop one to widen it."
          action={
            <button type="button" className="btn" onClick={() => setFilters([])}>
              Clear the filter
            </button>
          }
        />
      );
    } else {
      list = filtered.map((row) => (
        <SessionRowItem
          key={row.session_id}
          row={row}
          tags={tags}
          active={row.session_id === shown}
          onSelect={() => props.onSelect(row.session_id)}
          onEnterRecoveryKey={props.onEnterRecoveryKey}
        />
      ));
    }
    body = (
      <>
        {loadError ? (
          <p className="meta meta--danger">
            Failed to load sessions: {loadError}{' '}
            <button type="button" className="btn-link" onClick={load}>
              Try again
            </button>
          </p>
        ) : null}
        <div className="library" style={width !== null ? ({ '--library-list-w': `${width}px` } as CSSProperties) : undefined}>
          <div className="library__list" ref={listRef}>
            {list}
          </div>
          <div className="library__divider" role="separator" aria-orientation="vertical" onMouseDown={startDrag} />
          <div className="summary-pane">
            {shown ? (
              <SessionPage
                key={shown}
                sessionId={shown}
                focus={shown === props.selectedSessionId ? props.focus : undefined}
                onMetaChanged={load}
                onStartSummarize={props.onStartSummarize}
                isProcessing={props.processingSessionIds.includes(shown)}
                onNavigateToProviders={props.onNavigateToProviders}
                onDeleted={(id) => {
                  if (id === props.selectedSessionId) props.onSelect('');
                  load();
                }}
              />
            ) : rows.length > 0 ? (
              <p className="meta">Select a session.</p>
            ) : null}
          </div>
        </div>
      </>
    );
  }

  return (
    <div className="page page--bleed library-page">
      <PageHeader
        title="Library"
        actions={
          <button
            type="button"
            className="btn"
            title="Add a meeting from notes and/or an audio file you upload (iPhone, another app…)."
            onClick={() => setDialog(true)}
          >
            + Meeting
          </button>
        }
        filters={filterChips}
      />
      {body}
      {dialog ? (
        <NewMeetingDialog
          tags={tags}
          onClose={() => setDialog(false)}
          onCreated={(id) => {
            setDialog(false);
            load();
            props.onSelect(id);
          }}
          onImported={(id, title) => {
            setDialog(false);
            load();
            props.onSelect(id);
            props.onStartSummarize(id, title || id, 'cascade');
          }}
        />
      ) : null}
    </div>
  );
}
