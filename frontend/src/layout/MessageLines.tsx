import type { CSSProperties, ReactNode } from 'react';

export interface MessageLineProps {
  children?: ReactNode;
  className?: string;
  style?: CSSProperties;
}

function line(kind: 'danger' | 'success', { children, className, style }: MessageLineProps) {
  if (children === undefined || children === null || children === false || children === '') return null;
  return (
    <p className={`meta meta--${kind}${className ? ` ${className}` : ''}`} style={{ margin: '6px 0 0', ...style }}>
      {children}
    </p>
  );
}

/** An inline failure line; renders nothing without content. */
export function ErrorLine(props: MessageLineProps) {
  return line('danger', props);
}

/** An inline success line; renders nothing without content. */
export function SuccessLine(props: MessageLineProps) {
  return line('success', props);
}
