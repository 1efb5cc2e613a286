import type { ReactNode } from 'react';

export interface EmptyStateProps {
  title: ReactNode;
  body?: ReactNode;
  action?: ReactNode;
  inset?: boolean;
}

/** What a container says while it holds nothing. */
export function EmptyState({ title, body, action, inset = false }: EmptyStateProps) {
  return (
    <div className={inset ? 'empty empty--inset' : 'empty'} data-empty="">
      <p className="empty__title">{title}</p>
      {body ? <p className="empty__body">{body}</p> : null}
      {action ? <div className="empty__action">{action}</div> : null}
    </div>
  );
}
