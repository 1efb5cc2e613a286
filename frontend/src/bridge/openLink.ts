import { BackendApi } from './backendApi';
import { copyText } from './clipboard';
import { showToast } from '../toasts/toastStore';

/** What is said when no browser could open ADDRESS, the page that shows PAGE ("the help pages"). */
export function linkFailedBody(page: string, address: string): string {
  return `No web browser could be opened on this computer to show ${page}. Open ${address} in a browser, or copy it with the button below.`;
}

/**
 * Opens ADDRESS in the user's browser. When none can be opened (no browser installed, the opener
 * missing), a toast says so in words and offers the address to copy; the system's own error stays
 * in the log.
 */
export function openLink(address: string, page: string): void {
  BackendApi.openExternal(address).catch(() => {
    showToast({
      id: `link-failed:${address}`,
      severity: 'warning',
      title: 'No web browser could be opened',
      body: linkFailedBody(page, address),
      actions: [{ label: 'Copy address', primary: true, onClick: () => void copyText(address).catch(() => {}) }],
      autoDismissMs: 20_000,
    });
  });
}
