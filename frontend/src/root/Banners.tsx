import { openLink } from '../bridge/openLink';
import { Banner } from '../furniture/Banner';
import { useOpenSettingsSection } from '../settings/openSection';
import { useAsrModels } from '../state/stores';
import { CHANGELOG_PATH, siteUrl } from './site';

export interface UpdateOffer {
  latest: string;
  current: string;
}

export const IGNORED_UPDATE_KEY = 'tavik:ignoredUpdate';

/** The banners at the top of the main area: no transcription model, then an update offer. */
export function Banners({
  offer,
  onDismissOffer,
  goProviders,
}: {
  offer: UpdateOffer | null;
  onDismissOffer: () => void;
  goProviders: () => void;
}) {
  const models = useAsrModels();
  // On Settings → Providers the models are right there: no button leads to where the user is.
  const onProviders = useOpenSettingsSection() === 'Providers';
  const noModel =
    Array.isArray(models) && !models.some((model) => (model as { active?: unknown } | null)?.active === true);
  return (
    <>
      {noModel ? (
        <Banner
          kind="warning"
          actions={
            onProviders ? undefined : (
              <button type="button" className="btn" onClick={goProviders}>
                Open Settings
              </button>
            )
          }
        >
          <strong>No transcription model installed.</strong> Recordings are audio-only until one is installed in Settings →
          Providers.
        </Banner>
      ) : null}
      {offer ? (
        <Banner kind="info" onDismiss={onDismissOffer}>
          <strong>Tavik {offer.latest} is available.</strong> You're currently on {offer.current}. Release notes and
          download link available{' '}
          <button
            type="button"
            className="btn-link"
            onClick={() => {
              openLink(siteUrl(CHANGELOG_PATH), 'the release notes');
            }}
          >
            here
          </button>
          .
        </Banner>
      ) : null}
    </>
  );
}
