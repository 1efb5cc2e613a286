import type { ReactNode } from 'react';

export interface BannerProps {
  kind?: 'info' | 'warning' | 'danger';
  children: ReactNode;
  actions?: ReactNode;
  onDismiss?: () => void;
  className?: string;
}

/** A full-width notice; warning and danger banners are announced as alerts. */
export function Banner({ kind = 'info', children, actions, onDismiss, className }: BannerProps) {
  const classes = ['banner', kind !== 'info' ? `banner--${kind}` : '', className ?? ''].filter(Boolean).join(' ');
  return (
    <div className={classes} role={kind === 'info' ? undefined : 'alert'}>
      <span className="banner__text">{children}</span>
      {actions}
      {onDismiss ? (
        <button type="button" className="banner-dismiss" aria-label="Dismiss" onClick={onDismiss}>
          ×
        </button>
      ) : null}
    </div>
  );
}
