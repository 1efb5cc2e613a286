import { useCallback, useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { RowMenu } from '../controls/RowMenu';
import { Select } from '../controls/Select';
import { Field } from '../layout/Field';
import { Switch } from '../layout/Settings';
import { useTags } from '../state/library';
import { ColorPicker } from '../tags/ColorPicker';
import { addedFeedFailureText, feedError, redactCalendarUrl, refreshResultText, type RefreshReport } from './calendarText';

interface Subscription {
  id: string;
  name: string;
  url: string;
  enabled: boolean;
  color_hex: string;
  tag_id: string | null;
}

// A refresh in which a feed failed is no success: its count leads the failures, not in green.
function refreshOutcome(report: RefreshReport): { text: string; failed: boolean } {
  return { text: refreshResultText(report), failed: (report.errors?.length ?? 0) > 0 };
}

type SubscriptionChange = { enabled: boolean } | { color_hex: string } | { tag_id: string };

export function CalendarsSection({ onChanged }: { onChanged: () => void }) {
  const tags = useTags();
  const [list, setList] = useState<Subscription[] | null>(null);
  const [error, setError] = useState('');
  // The refresh's count; `failed` when some feed could not be fetched.
  const [result, setResult] = useState<{ text: string; failed: boolean } | null>(null);
  const [name, setName] = useState('');
  const [url, setUrl] = useState('');
  const [adding, setAdding] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [colorOpen, setColorOpen] = useState<string | null>(null);

  const load = useCallback(async () => {
    setError('');
    try {
      setList((await BackendApi.listCalendarSubscriptions()) ?? []);
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  async function add() {
    setAdding(true);
    setError('');
    setResult(null);
    const added = name.trim();
    try {
      await BackendApi.addCalendarSubscription({ name: added, url: url.trim() });
      setName('');
      setUrl('');
      await load();
      onChanged();
      // A feed that cannot be fetched is told where it was added, not found out later.
      await fetchAdded(added);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setAdding(false);
    }
  }

  async function fetchAdded(added: string) {
    setRefreshing(true);
    try {
      const report: RefreshReport | null = await BackendApi.refreshCalendars();
      if (!report) return;
      setResult(refreshOutcome(report));
      const own = feedError(report, added);
      const lines = (report.errors ?? []).map((line) =>
        own !== null && line === `${added}: ${own}` ? addedFeedFailureText(added, own) : line,
      );
      if (lines.length > 0) setError(lines.join('\n'));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRefreshing(false);
    }
  }

  async function refresh() {
    setResult(null);
    setError('');
    setRefreshing(true);
    try {
      const report: RefreshReport = await BackendApi.refreshCalendars();
      setResult(refreshOutcome(report));
      if (report.errors?.length) setError(report.errors.join('\n'));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRefreshing(false);
    }
  }

  async function update(id: string, change: SubscriptionChange) {
    try {
      await BackendApi.updateCalendarSubscription({ id, ...change });
      await load();
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  async function remove(sub: Subscription) {
    const yes = await askConfirm({
      title: `Delete subscription "${sub.name}"?`,
      body: 'Cached events for this calendar will be cleared immediately. Recordings you already made from its events keep their calendar link — the orphaned reference is harmless.',
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!yes) return;
    try {
      await BackendApi.deleteCalendarSubscription(sub.id);
      await load();
      onChanged();
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  return (
    <>
      <p className="set-group__hint">
        Paste a read-only ICS URL. Tavik fetches it on demand and suggests the next event's attendees when you start
        recording.
      </p>
      <details className="set-group__details">
        <summary className="set-group__summary">Where do I find this URL?</summary>
        <ul className="set-row__help">
          <li>Google Calendar: Settings → “Secret address in iCal format”.</li>
          <li>Microsoft 365 Outlook: Share → Publish → ICS link.</li>
          <li>Apple Calendar: the iCloud calendar's public share link.</li>
        </ul>
        <p className="set-row__help">URLs are stored locally; the only network call is the fetch to your calendar provider.</p>
      </details>
      {result?.failed ? <p className="meta">{result.text}</p> : null}
      {error ? (
        <p className="meta meta--danger" style={{ whiteSpace: 'pre-line' }}>
          {error}
        </p>
      ) : null}
      {result && !result.failed ? <p className="meta meta--success">{result.text}</p> : null}
      <div className="inset-box inset-box--dashed calendar-add">
        <Field label="Name" htmlFor="cal-name">
          <input
            id="cal-name"
            type="text"
            placeholder="e.g. Work, Personal"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </Field>
        <Field label="ICS URL" htmlFor="cal-url">
          <input
            id="cal-url"
            type="url"
            placeholder="https://calendar.google.com/calendar/ical/…/basic.ics"
            value={url}
            onChange={(e) => setUrl(e.target.value)}
          />
        </Field>
        <div className="btn-row">
          <button
            type="button"
            className="btn btn--primary"
            disabled={adding || name.trim() === '' || url.trim() === ''}
            onClick={() => void add()}
          >
            {adding ? 'Adding…' : 'Add subscription'}
          </button>
        </div>
      </div>
      {list === null ? (
        error ? null : <p className="meta">Loading…</p>
      ) : list.length === 0 ? (
        <p className="meta">
          No calendars yet. Add one above — Tavik will suggest attendees when you record and remind you just before
          meetings start.
        </p>
      ) : (
        <>
          <div className="btn-row">
            <button type="button" className="btn" disabled={refreshing} onClick={() => void refresh()}>
              {refreshing ? 'Refreshing…' : '↻ Refresh now'}
            </button>
          </div>
          <table className="data-table data-table--top">
            <thead>
              <tr>
                <th>Enabled</th>
                <th>Color</th>
                <th>Name</th>
                <th>Auto-tag</th>
                <th>URL</th>
                <th aria-label="Actions" />
              </tr>
            </thead>
            <tbody>
              {list.map((sub) => {
                // The stored address may carry a private token: only its redacted form reaches the page's DOM.
                const shown = redactCalendarUrl(sub.url);
                return (
                  <tr key={sub.id}>
                    <td>
                      <Switch
                        label={`Sync ${sub.name}`}
                        checked={sub.enabled}
                        onChange={(on) => void update(sub.id, { enabled: on })}
                      />
                    </td>
                    <td className="swatch-cell">
                      <button
                        type="button"
                        className="color-swatch"
                        style={{ ['--swatch' as string]: sub.color_hex }}
                        aria-label="Pick color"
                        title="Pick color"
                        onClick={() => setColorOpen(colorOpen === sub.id ? null : sub.id)}
                      />
                      {colorOpen === sub.id ? (
                        <div className="menu swatch-pop">
                          <ColorPicker
                            color={sub.color_hex}
                            onChange={(color) => {
                              setColorOpen(null);
                              void update(sub.id, { color_hex: color });
                            }}
                          />
                        </div>
                      ) : null}
                    </td>
                    <td className="data-table__name">{sub.name}</td>
                    <td>
                      <Select
                        className="cal-tag-select"
                        ariaLabel={`Auto-tag for ${sub.name}`}
                        value={sub.tag_id ?? ''}
                        options={[
                          { value: '', label: '(no auto-tag)' },
                          ...tags.map((tag) => ({ value: tag.id, label: tag.name })),
                        ]}
                        onChange={(value) => void update(sub.id, { tag_id: value })}
                      />
                    </td>
                    <td className="data-table__url" title={shown}>
                      {shown}
                    </td>
                    <td className="data-table__actions">
                      <RowMenu
                        label={`Actions for ${sub.name}`}
                        items={[{ label: 'Delete', danger: true, onSelect: () => void remove(sub) }]}
                      />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </>
      )}
    </>
  );
}
