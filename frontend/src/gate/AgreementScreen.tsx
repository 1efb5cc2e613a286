import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { LEGAL_LAST_UPDATED, PRIVACY_POLICY_MD, TERMS_OF_SERVICE_MD } from '../legal/legalDocuments';
import { MarkdownView } from '../markdown/MarkdownView';
import { useAcceptance } from './useAcceptance';

type DocKey = 'tos' | 'privacy';

const DOCUMENTS: { key: DocKey; label: string; text: string }[] = [
  { key: 'tos', label: 'Terms of Service', text: TERMS_OF_SERVICE_MD },
  { key: 'privacy', label: 'Privacy Policy', text: PRIVACY_POLICY_MD },
];

/** The Terms of Service and Privacy Policy, accepted once before anything else of the window. */
export function AgreementScreen({ onAccepted }: { onAccepted: () => void }) {
  const [doc, setDoc] = useState<DocKey>('tos');
  const [agreed, setAgreed] = useState(false);
  const shown = DOCUMENTS.find((d) => d.key === doc) ?? DOCUMENTS[0];

  const { saving, error, accept: record } = useAcceptance(BackendApi.acceptEula, onAccepted);
  const accept = () => {
    if (agreed) void record();
  };

  return (
    <div className="gate-page">
      <h1 className="h1">Terms &amp; Privacy</h1>
      <p className="meta">Please review and accept to use Tavik. Last updated {LEGAL_LAST_UPDATED}.</p>
      <div role="tablist" aria-label="Documents" style={{ display: 'flex', gap: 8, margin: '8px 0 12px' }}>
        {DOCUMENTS.map((d) => (
          <button
            key={d.key}
            type="button"
            role="tab"
            aria-selected={d.key === doc}
            className={d.key === doc ? 'doc-tab is-on' : 'doc-tab'}
            disabled={saving}
            onClick={() => setDoc(d.key)}
          >
            {d.label}
          </button>
        ))}
      </div>
      <div className="doc-pane" style={{ maxHeight: '50vh' }} tabIndex={0} aria-label={shown.label}>
        <MarkdownView text={shown.text} mono />
      </div>
      <label className={agreed ? 'consent-box is-on' : 'consent-box'}>
        <input type="checkbox" checked={agreed} disabled={saving} onChange={(e) => setAgreed(e.target.checked)} />
        <span>I have read and agree to the Terms of Service and Privacy Policy.</span>
      </label>
      {error ? (
        <p className="gate-error meta--danger" role="alert">
          {error}
        </p>
      ) : null}
      <button
        type="button"
        className="btn btn--primary"
        style={{ width: '100%', marginTop: 16 }}
        disabled={!agreed || saving}
        onClick={accept}
      >
        {saving ? 'Saving…' : agreed ? 'I agree — continue' : 'Check the box to continue'}
      </button>
    </div>
  );
}
