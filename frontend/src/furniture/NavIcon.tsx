import type { ReactNode } from 'react';

// Line icons on a 24 by 24 grid, stroked in the current text colour.
const ICONS: Record<string, ReactNode> = {
  library: (
    <>
      <path d="M4 4v16M8 4v16" />
      <path d="M12 5l3.5-1 4 15.5-3.5 1z" />
      <path d="M3 20h18" />
    </>
  ),
  calendar: (
    <>
      <rect x="3.5" y="5" width="17" height="15" rx="2" />
      <path d="M3.5 10h17" />
      <path d="M8 3v4M16 3v4" />
    </>
  ),
  search: (
    <>
      <circle cx="11" cy="11" r="6.5" />
      <path d="M16 16l4.5 4.5" />
    </>
  ),
  tasks: (
    <>
      <path d="M4 12a7 7 0 0 1 12-4.9L19 10" />
      <path d="M19 4v6h-6" />
      <path d="M20 12a7 7 0 0 1-12 4.9L5 14" />
    </>
  ),
  analyzer: (
    <>
      <circle cx="12" cy="12" r="7" />
      <circle cx="12" cy="12" r="2.5" />
      <path d="M12 2v3M12 19v3M2 12h3M19 12h3" />
    </>
  ),
  history: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 7.5V12l3 2" />
    </>
  ),
  help: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M9.6 9.5a2.5 2.5 0 0 1 4.8 1c0 1.7-2.4 2-2.4 3.5" />
      <path d="M12 17h.01" />
    </>
  ),
  mini: (
    <>
      <rect x="3" y="5" width="18" height="14" rx="2" />
      <path d="M13 15l4-4M13.5 11H17v3.5" />
    </>
  ),
  // Drawn, not a font glyph: a system without an emoji font shows an empty box for 🎙.
  microphone: (
    <>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5.5 11a6.5 6.5 0 0 0 13 0" />
      <path d="M12 17.5V21M8.5 21h7" />
    </>
  ),
  settings: (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8" />
      <circle cx="12" cy="12" r="6.5" />
    </>
  ),
};

/** A navigation icon by name; an unknown name draws nothing. */
export function NavIcon({ name, className = 'nav-item__icon' }: { name: string; className?: string }) {
  const shape = ICONS[name];
  if (!shape) return null;
  return (
    <svg
      className={className}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {shape}
    </svg>
  );
}
