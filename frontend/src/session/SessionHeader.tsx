import { useRef, useState } from 'react';
import { recordingKindChip } from '../controls/kindChip';
import { NO_AUDIO_TEXT } from '../finalize/noAudio';
import { formatFull, formatMinutes } from '../state/format';
import type { Manifest } from './useSessionData';

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** The local date (year-month-day) and time (hours:minutes) of a moment, for the date fields. */
export function localDateTime(unixSeconds: number): { date: string; time: string } {
  const d = new Date(unixSeconds * 1000);
  return { date: `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`, time: `${two(d.getHours())}:${two(d.getMinutes())}` };
}

/** The whole Unix seconds of a local date and time ("00:00" when the time is empty); NaN when unreadable. */
export function unixOfLocal(date: string, time: string): number {
  const [y, mo, d] = date.split('-').map(Number);
  const [h, mi] = (time || '00:00').split(':').map(Number);
  const value = new Date(y, (mo ?? 1) - 1, d ?? 1, h ?? 0, mi ?? 0).getTime();
  return Math.floor(value / 1000);
}

export function durationSeconds(manifest: Manifest): number {
  return (manifest.chunks ?? []).reduce((sum, chunk) => sum + (Number(chunk.duration_seconds) || 0), 0);
}

/**
 * What follows the duration on the date line: " · not summarized yet" without a summary (" · no audio
 * was recorded" for a meeting that holds none, which nothing can summarize), and the recording kind.
 */
function afterDuration(manifest: Manifest, hasSummary: boolean, noAudio: boolean): string {
  let text = '';
  if (noAudio) text += ` · ${NO_AUDIO_TEXT.toLowerCase()}`;
  else if (!hasSummary) text += ' · not summarized yet';
  const chip = recordingKindChip(manifest.recording_kind);
  if (chip) text += ` · ${chip.text[0]}${chip.text.slice(1).toLowerCase()}`;
  return text;
}

/** "date · duration", " · not summarized yet" without a summary, and the recording kind. */
export function eyebrowTail(manifest: Manifest, hasSummary: boolean, noAudio = false): string {
  return ` · ${formatMinutes(durationSeconds(manifest))}${afterDuration(manifest, hasSummary, noAudio)}`;
}

export interface SessionHeaderProps {
  manifest: Manifest;
  title: string | null;
  hasSummary: boolean;
  /** Finished with no audio at all. */
  noAudio?: boolean;
  onSaveTitle: (title: string | null) => void;
  onSaveDate: (unixSeconds: number) => void;
  trailing: React.ReactNode;
}

/** The date line, the title (both editable in place) and the header's buttons. */
export function SessionHeader({ manifest, title, hasSummary, noAudio = false, onSaveTitle, onSaveDate, trailing }: SessionHeaderProps) {
  const created = manifest.created_at_unix_seconds;
  const dateText = typeof created === 'number' ? formatFull(created) : '—';
  const [editingTitle, setEditingTitle] = useState(false);
  const [titleText, setTitleText] = useState('');
  const [dateEdit, setDateEdit] = useState<{ date: string; time: string } | null>(null);
  // Escape closes the field without saving; the blur that follows must not save either.
  const skipSave = useRef(false);

  const saveDate = () => {
    const edit = dateEdit;
    setDateEdit(null);
    if (!edit || edit.date === '') return;
    const value = unixOfLocal(edit.date, edit.time);
    if (!Number.isFinite(value) || value === created) return;
    onSaveDate(value);
  };
  const dateKeys = (event: React.KeyboardEvent) => {
    if (event.key === 'Enter') saveDate();
    if (event.key === 'Escape') setDateEdit(null);
  };

  return (
    <header className="session-head">
      <p className="eyebrow session-head__eyebrow">
        {dateEdit ? (
          <span className="session-head__date-edit">
            <input type="date" aria-label="Recording date" value={dateEdit.date} onChange={(e) => setDateEdit({ ...dateEdit, date: e.target.value })} onKeyDown={dateKeys} />
            <input type="time" aria-label="Recording time" value={dateEdit.time} onChange={(e) => setDateEdit({ ...dateEdit, time: e.target.value })} onKeyDown={dateKeys} />
            <button type="button" className="btn" onClick={saveDate}>
              Save
            </button>
            <button type="button" className="btn" onClick={() => setDateEdit(null)}>
              Cancel
            </button>
          </span>
        ) : (
          <span
            className="session-head__date"
            title="Click to change the recording date & time"
            onClick={() => {
              if (typeof created === 'number') setDateEdit(localDateTime(created));
            }}
          >
            {dateText}
          </span>
        )}
        {' · '}
        {/* The line is set in capitals; the duration keeps its small units, or "1m" would read as 1M. */}
        <span className="session-head__duration">{formatMinutes(durationSeconds(manifest))}</span>
        {afterDuration(manifest, hasSummary, noAudio)}
      </p>
      <div className="session-head__row">
        {editingTitle ? (
          <input
            className="session-head__title-input"
            aria-label="Title"
            autoFocus
            value={titleText}
            onChange={(event) => setTitleText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') (event.target as HTMLInputElement).blur();
              if (event.key === 'Escape') {
                skipSave.current = true;
                setEditingTitle(false);
              }
            }}
            onBlur={() => {
              setEditingTitle(false);
              if (skipSave.current) {
                skipSave.current = false;
                return;
              }
              const trimmed = titleText.trim();
              onSaveTitle(trimmed === '' ? null : trimmed);
            }}
          />
        ) : (
          <h1
            className="session-head__title"
            title="Click to rename"
            onClick={() => {
              skipSave.current = false;
              setTitleText(title ?? '');
              setEditingTitle(true);
            }}
          >
            {title || dateText}
          </h1>
        )}
        <div className="session-head__actions">{trailing}</div>
      </div>
    </header>
  );
}
