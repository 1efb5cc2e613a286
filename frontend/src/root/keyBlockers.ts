// The page is an application, not a web site: no context menu and no developer-tool keys.

const BLOCKED_WITH_CTRL_SHIFT = ['i', 'j', 'c'];

function blocked(event: KeyboardEvent): boolean {
  const key = event.key.toLowerCase();
  if (key === 'f12') return true;
  if (event.ctrlKey && event.shiftKey && BLOCKED_WITH_CTRL_SHIFT.includes(key)) return true;
  return event.ctrlKey && !event.shiftKey && key === 'u';
}

/** Suppresses the context menu and swallows F12, Ctrl+Shift+I/J/C and Ctrl+U; returns the undo. */
export function installKeyBlockers(target: Document = document): () => void {
  const onMenu = (event: Event) => event.preventDefault();
  const onKey = (event: KeyboardEvent) => {
    if (!blocked(event)) return;
    event.preventDefault();
    event.stopPropagation();
  };
  target.addEventListener('contextmenu', onMenu);
  target.addEventListener('keydown', onKey, true);
  return () => {
    target.removeEventListener('contextmenu', onMenu);
    target.removeEventListener('keydown', onKey, true);
  };
}
