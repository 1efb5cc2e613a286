import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { useAcceptance } from './useAcceptance';

export const CONSENT_ITEMS: { key: string; title: string; body: string }[] = [
  {
    key: 'laws',
    title: 'Recording laws are my responsibility',
    body: 'Recording-consent laws vary by country, state, and province — some require all parties to consent. I understand it is solely my responsibility to know and follow the laws that apply to me and the people I record.',
  },
  {
    key: 'consent',
    title: 'I will obtain the consent I need',
    body: 'Before recording a meeting, I will get whatever permission the law and my participants require, and I accept full responsibility for any consequences of recording without proper consent.',
  },
  {
    key: 'diarization',
    title: 'I understand voice identification (diarization & voiceprints)',
    body: 'Tavik can separate speakers and, if I enroll them, store voice embeddings ("voiceprints") to recognize people across meetings. Voiceprints are biometric data. I will only identify or enroll people I have permission to, and I understand diarization is automatic and can make mistakes.',
  },
  {
    key: 'data',
    title: 'I am responsible for the recordings and how they are used',
    body: 'Recordings, transcripts, and summaries are stored where I configure (which may include cloud-synced folders that are NOT end-to-end encrypted). I am responsible for securing this data and for anything I do with it, including any AI summaries I share.',
  },
];

/** The four recording-consent statements, acknowledged once after the agreement. */
export function ConsentScreen({ onAccepted }: { onAccepted: () => void }) {
  const [checked, setChecked] = useState<Record<string, boolean>>({});
  const allChecked = CONSENT_ITEMS.every((item) => checked[item.key] === true);

  const { saving, error, accept: record } = useAcceptance(BackendApi.acceptConsent, onAccepted);
  const accept = () => {
    if (allChecked) void record();
  };

  return (
    <div style={{ maxWidth: 640, margin: '0 auto', padding: '48px 24px' }}>
      <h1 className="h1">Before you start</h1>
      <p className="meta">
        Tavik records and transcribes meetings. Please read and acknowledge each item. All are required to use the app.
      </p>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
        {CONSENT_ITEMS.map((item) => {
          const on = checked[item.key] === true;
          return (
            <label key={item.key} className={on ? 'consent-box is-on' : 'consent-box'} style={{ marginTop: 0 }}>
              <input
                type="checkbox"
                checked={on}
                disabled={saving}
                onChange={(e) => setChecked((previous) => ({ ...previous, [item.key]: e.target.checked }))}
              />
              <span>
                <strong>{item.title}</strong>
                <br />
                <span className="meta" style={{ display: 'inline-block', marginTop: 2 }}>
                  {item.body}
                </span>
              </span>
            </label>
          );
        })}
      </div>
      {error ? (
        <p className="meta meta--danger" role="alert">
          {error}
        </p>
      ) : null}
      <div className="gate-accept">
        <button
          type="button"
          className="btn btn--primary"
          style={{ width: '100%', height: 'auto', padding: 12 }}
          disabled={!allChecked || saving}
          onClick={accept}
        >
          {saving ? 'Saving…' : allChecked ? 'I acknowledge — continue' : 'Check every item to continue'}
        </button>
      </div>
    </div>
  );
}
