import { useCallback, useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { ConfirmDialog } from '../confirm/ConfirmDialog';
import { RowMenu } from '../controls/RowMenu';
import { ErrorLine } from '../layout/MessageLines';
import { DestinationEditor } from './DestinationEditor';
import { destinationMeta, type Destination } from './integrationRules';

/** The commands the section needs; without them Settings keeps its placeholder. */
export const INTEGRATION_COMMANDS = ['list_integrations', 'upsert_integration', 'delete_integration'];

type Editing = { kind: 'none' } | { kind: 'new' } | { kind: 'row'; id: string };

export function IntegrationsSection() {
  const [list, setList] = useState<Destination[] | null>(null);
  const [error, setError] = useState('');
  const [editing, setEditing] = useState<Editing>({ kind: 'none' });
  const [deleting, setDeleting] = useState<{ id: string; name: string } | null>(null);

  const load = useCallback(async () => {
    setError('');
    try {
      setList((await BackendApi.listIntegrations()) ?? []);
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const saved = () => {
    setEditing({ kind: 'none' });
    void load();
  };
  const cancel = () => setEditing({ kind: 'none' });

  async function remove() {
    if (!deleting) return;
    try {
      await BackendApi.deleteIntegration(deleting.id);
    } catch (failure) {
      // The dialog stays open; the reason shows in the section.
      setError(errorText(failure));
      throw failure;
    }
    setDeleting(null);
    await load();
  }

  return (
    <>
      <p className="set-group__hint">
        Outbound destinations for a meeting’s summary, notes and/or transcript. A webhook receives a single JSON POST
        — the platform on the other end (Zapier, n8n, your own endpoint…) decides what to do with it. Add as many as
        you like. Secrets are write-only — once saved, they’re never shown again.
      </p>
      <ErrorLine>{error}</ErrorLine>
      {list === null ? (
        error ? null : <p className="meta">Loading…</p>
      ) : (
        <>
          {list.length === 0 && editing.kind !== 'new' ? <p className="meta">No destinations yet.</p> : null}
          {list.map((dest) =>
            editing.kind === 'row' && editing.id === dest.id ? (
              <DestinationEditor key={dest.id} destination={dest} onSaved={saved} onCancel={cancel} />
            ) : (
              <div key={dest.id} className="list-row">
                <div className="list-row__main">
                  <div className="list-row__name">
                    {dest.enabled ? null : <span className="meta list-row__off">disabled</span>}
                    {dest.name}
                  </div>
                  <div className="meta">{destinationMeta(dest)}</div>
                </div>
                <div className="list-row__actions">
                  <button type="button" className="btn" onClick={() => setEditing({ kind: 'row', id: dest.id })}>
                    Edit
                  </button>
                  <RowMenu
                    label={`Actions for ${dest.name}`}
                    items={[
                      { label: 'Delete', danger: true, onSelect: () => setDeleting({ id: dest.id, name: dest.name }) },
                    ]}
                  />
                </div>
              </div>
            ),
          )}
        </>
      )}
      {editing.kind === 'new' ? (
        <DestinationEditor destination={null} onSaved={saved} onCancel={cancel} />
      ) : (
        <div className="btn-row" style={{ marginTop: 16 }}>
          <button type="button" className="btn btn--primary" onClick={() => setEditing({ kind: 'new' })}>
            + Add destination
          </button>
        </div>
      )}
      {deleting ? (
        <ConfirmDialog
          title={`Delete destination "${deleting.name}"?`}
          body="This removes the destination from your integrations. The key and URL are wiped from the vault. This can't be undone."
          confirmLabel="Delete"
          busyLabel="Deleting…"
          danger
          onCancel={() => setDeleting(null)}
          onConfirm={remove}
        />
      ) : null}
    </>
  );
}
