import { useState } from 'react';
import { openLink } from '../bridge/openLink';
import { OSS_LICENSES, PAGE_PACKAGES } from 'virtual:tavik-third-party';
import { siteUrl } from '../root/site';
import { LicenseLink } from '../settings/SpeechModelList';
import { licenceToggleText, LICENSES_PATH } from './aboutText';
import { MODEL_LICENSES } from './modelLicenses.mjs';

/** The counts of what this build is made of; the full list ships as THIRD-PARTY-LICENSES.txt. */
export function OpenSourceLicenses() {
  const [open, setOpen] = useState(false);
  const native = OSS_LICENSES.reduce((sum, group) => sum + group.usedBy.length, 0);
  const mirror = siteUrl(LICENSES_PATH);
  return (
    <div className="oss-licenses">
      <button type="button" className="btn oss-licenses__toggle" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {licenceToggleText(native, PAGE_PACKAGES.length, MODEL_LICENSES.length, open)}
      </button>
      {open ? (
        <>
          <p className="meta">
            Tavik is built on these open-source dependencies. The full licence texts and the complete per-package list ship with it in
            THIRD-PARTY-LICENSES.txt, and are mirrored on{' '}
            <button type="button" className="btn-link" onClick={() => openLink(mirror, 'the licence texts')}>
              {`${mirror} ↗`}
            </button>
            .
          </p>
          <ul className="oss-licenses__models">
            {MODEL_LICENSES.map((model) => (
              <li key={model.name}>
                {`${model.name} · `}
                <LicenseLink url={model.url} license={model.license} />
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </div>
  );
}
