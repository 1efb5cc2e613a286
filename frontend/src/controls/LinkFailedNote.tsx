import { useEffect, useState } from 'react';
import { copyText } from '../bridge/clipboard';
import { COPY_ADDRESS_LABEL, LINK_FAILED_TITLE, linkFailedBody, type FailedLink } from '../bridge/openLink';

const COPIED_MS = 2500;
const FAILED_MS = 4000;

/** Inside a dialog, in place of the toast: no browser opened the link, and here is its address to copy. */
export function LinkFailedNote({ link }: { link: FailedLink }) {
  const [state, setState] = useState<'idle' | 'copied' | 'failed'>('idle');
  useEffect(() => {
    if (state === 'idle') return;
    const timer = setTimeout(() => setState('idle'), state === 'copied' ? COPIED_MS : FAILED_MS);
    return () => clearTimeout(timer);
  }, [state]);
  return (
    <div className="link-failed" role="alert">
      <p className="link-failed__title">{LINK_FAILED_TITLE}</p>
      <p className="meta link-failed__body">{linkFailedBody(link.page, link.address)}</p>
      <button
        type="button"
        className="btn btn--primary"
        onClick={() => copyText(link.address).then(() => setState('copied'), () => setState('failed'))}
      >
        {state === 'copied' ? 'Copied ✓' : state === 'failed' ? 'Copy failed' : COPY_ADDRESS_LABEL}
      </button>
    </div>
  );
}
