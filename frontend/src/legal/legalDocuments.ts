// The two legal documents the agreement screen and the About section show.

export { TERMS_OF_SERVICE_MD } from './termsOfService';
export { PRIVACY_POLICY_MD } from './privacyPolicy';

/** When the documents were last changed, as the agreement screen states it. */
export const LEGAL_LAST_UPDATED = 'May 21, 2026';
