import { useLayoutEffect, useRef, type ReactNode } from 'react';

export interface PageHeaderProps {
  title: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  filters?: ReactNode;
}

/**
 * The band at the top of every route. It publishes its rounded height as `--page-header-h`
 * on its parent so that sticky elements below it know where to stop.
 */
export function PageHeader({ title, subtitle, actions, filters }: PageHeaderProps) {
  const ref = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const header = ref.current;
    if (!header) return;
    let published: number | null = null;
    const publish = () => {
      const height = Math.round(header.getBoundingClientRect().height);
      if (height === published) return;
      published = height;
      header.parentElement?.style.setProperty('--page-header-h', `${height}px`);
    };
    publish();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(publish);
    observer.observe(header, { box: 'border-box' });
    return () => observer.disconnect();
  }, []);
  return (
    <header ref={ref} className="page-header">
      <div className="page-header__bar">
        <h1 className="page-header__title">{title}</h1>
        {actions ? <div className="page-header__actions">{actions}</div> : null}
      </div>
      {subtitle ? <p className="page-header__subtitle">{subtitle}</p> : null}
      {filters ? <div className="page-header__filters">{filters}</div> : null}
    </header>
  );
}
