import { useState } from 'react';
import { LEGAL_LAST_UPDATED, PRIVACY_POLICY_MD, TERMS_OF_SERVICE_MD } from '../legal/legalDocuments';
import { MarkdownView } from '../markdown/MarkdownView';

/** The Terms of Service and the Privacy Policy, always opening on the terms. */
export function LegalDialog({ onClose }: { onClose: () => void }) {
  const [doc, setDoc] = useState<'terms' | 'privacy'>('terms');
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal legal-dialog" role="dialog" aria-modal="true" aria-labelledby="legal-title" onClick={(event) => event.stopPropagation()}>
        <h2 className="modal__title" id="legal-title">
          Terms &amp; Privacy
        </h2>
        <p className="meta">{`The version you accepted. Last updated ${LEGAL_LAST_UPDATED}.`}</p>
        <div className="legal-dialog__tabs" role="tablist">
          <button type="button" role="tab" aria-selected={doc === 'terms'} className={doc === 'terms' ? 'doc-tab is-on' : 'doc-tab'} onClick={() => setDoc('terms')}>
            Terms of Service
          </button>
          <button type="button" role="tab" aria-selected={doc === 'privacy'} className={doc === 'privacy' ? 'doc-tab is-on' : 'doc-tab'} onClick={() => setDoc('privacy')}>
            Privacy Policy
          </button>
        </div>
        <div className="doc-pane">
          <MarkdownView text={doc === 'terms' ? TERMS_OF_SERVICE_MD : PRIVACY_POLICY_MD} mono />
        </div>
        <div className="modal__actions">
          <button type="button" className="btn" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
