import type { MouseEvent } from 'react';
import { dismissToast, useToasts, type Toast, type ToastSeverity } from './toastStore';

function severityClass(severity: ToastSeverity): string {
  if (severity === 'done') return 'done';
  if (severity === 'warning' || severity === 'error') return 'stuck';
  return 'working';
}

function clamp01(value: number): number {
  return Math.min(1, Math.max(0, value));
}

function ToastCard({ toast }: { toast: Toast }) {
  const kind = severityClass(toast.severity);
  const hasProgress = typeof toast.progress === 'number';
  const showTrack = hasProgress || toast.severity === 'working';
  const stop = (event: MouseEvent) => event.stopPropagation();
  const className = `bgfin-toast bgfin-toast--${kind}${toast.onClick ? ' bgfin-toast--clickable' : ''}`;
  return (
    <div className={className} onClick={toast.onClick} data-toast-id={toast.id}>
      <span className={`bgfin-dot bgfin-dot--${kind}`} aria-hidden="true" />
      <div className="bgfin-text">
        <div className="bgfin-text">{toast.title}</div>
        {toast.body ? <div className="bgfin-text meta">{toast.body}</div> : null}
        {showTrack ? (
          <div className="bgfin-toast__track">
            {hasProgress ? (
              <div className="bgfin-toast__bar" style={{ width: `${clamp01(toast.progress as number) * 100}%` }} />
            ) : (
              <div className="bgfin-toast__bar bgfin-toast__bar--indeterminate" />
            )}
          </div>
        ) : null}
        {toast.actions && toast.actions.length > 0 ? (
          <div className="bgfin-actions">
            {toast.actions.map((action, index) => (
              <button
                key={`${index}-${action.label}`}
                type="button"
                className={`bgfin-action${action.primary ? ' bgfin-action--primary' : ''}`}
                onClick={(event) => {
                  stop(event);
                  action.onClick();
                }}
              >
                {action.label}
              </button>
            ))}
          </div>
        ) : null}
      </div>
      <button
        type="button"
        className="toast-dismiss"
        aria-label="Dismiss"
        onClick={(event) => {
          stop(event);
          dismissToast(toast.id, true);
        }}
      >
        ×
      </button>
    </div>
  );
}

/** The corner stack of toasts; mounted once in the main window. */
export function ToastStack() {
  const toasts = useToasts();
  if (toasts.length === 0) return null;
  return (
    <div className="bgfin-stack" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <ToastCard key={toast.id} toast={toast} />
      ))}
    </div>
  );
}
