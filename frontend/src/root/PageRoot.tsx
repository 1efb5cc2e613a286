import { ConfirmHost } from '../confirm/confirmService';
import { FindBar } from '../furniture/FindBar';
import { PageHeader } from '../layout/PageHeader';
import { DownloadToasts } from '../toasts/DownloadToasts';
import { ToastStack } from '../toasts/ToastStack';
import { ClosePrompt } from './ClosePrompt';

/** The main window's frame: the rail with the brand, the page, and the page-wide furniture. */
function MainFrame() {
  return (
    <div className="app">
      <nav className="rail" aria-label="Main">
        <div className="brand-bar">
          <span className="brand-mark" aria-hidden="true" />
          <span className="brand-wordmark">
            <span className="wm-name">Tavik</span>
          </span>
        </div>
      </nav>
      <main className="main">
        <div className="main__body">
          <div className="page">
            <PageHeader title="Tavik" />
            <div className="page__body" />
          </div>
        </div>
      </main>
      <FindBar />
      <ToastStack />
      <DownloadToasts />
      <ConfirmHost />
      <ClosePrompt />
    </div>
  );
}

/** Mounts what the window's label asks for: the mini window, the reminder window or the main frame. */
export function PageRoot({ label }: { label: string }) {
  if (label === 'mini' || label === 'reminder') return <ConfirmHost />;
  return <MainFrame />;
}
