import { BackendApi } from './backendApi';
import { copyText } from './clipboard';
import { showToast } from '../toasts/toastStore';

/** What is said when no browser could open ADDRESS, the page that shows PAGE ("the help pages"). */
export function linkFailedBody(page: string, address: string): string {
  return `No web browser could be opened on this computer to show ${page}. Open ${address} in a browser, or copy it with the button below.`;
}

export const LINK_FAILED_TITLE = 'No web browser could be opened';
export const COPY_ADDRESS_LABEL = 'Copy address';

/** A link that no browser could open: the address and the page it shows. */
export interface FailedLink {
  address: string;
  page: string;
}

/**
 * Opens ADDRESS in the user's browser. When none can be opened (no browser installed, the opener
 * missing), the user is told in words and offered the address to copy; the system's own error
 * stays in the log. A link offered inside a dialog passes `onFailed` and says so in the dialog:
 * the toasts wait under a dialog's scrim, out of reach while it is open. Elsewhere a toast says it.
 */
export function openLink(address: string, page: string, onFailed?: (link: FailedLink) => void): void {
  BackendApi.openExternal(address).catch(() => {
    if (onFailed) {
      onFailed({ address, page });
      return;
    }
    showToast({
      id: `link-failed:${address}`,
      severity: 'warning',
      title: LINK_FAILED_TITLE,
      body: linkFailedBody(page, address),
      actions: [{ label: COPY_ADDRESS_LABEL, primary: true, onClick: () => void copyText(address).catch(() => {}) }],
      autoDismissMs: 20_000,
    });
  });
}
