import { useEffect, useRef, useState } from 'react';

type FindInPage = (query: string, caseSensitive: boolean, backwards: boolean, wrapAround: boolean) => boolean;

function findInPage(query: string, backwards: boolean): void {
  if (query === '') return;
  const find = (window as unknown as { find?: FindInPage }).find;
  if (typeof find === 'function') find.call(window, query, false, backwards, true);
}

/** Find in page: Ctrl+F or Cmd+F opens it; mounted once in the main window. */
export function FindBar() {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === 'f') {
        event.preventDefault();
        setOpen(true);
        requestAnimationFrame(() => inputRef.current?.select());
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  function close() {
    setOpen(false);
    window.getSelection()?.removeAllRanges();
  }

  if (!open) return null;
  return (
    <div className="findbar" role="search">
      <input
        ref={inputRef}
        className="findbar__input"
        type="search"
        placeholder="Find in page…"
        autoFocus
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            findInPage(query, event.shiftKey);
          } else if (event.key === 'Escape') {
            event.preventDefault();
            close();
          }
        }}
      />
      <button
        type="button"
        className="findbar__btn"
        title="Previous (Shift+Enter)"
        aria-label="Previous match"
        onClick={() => findInPage(query, true)}
      >
        ▲
      </button>
      <button
        type="button"
        className="findbar__btn"
        title="Next (Enter)"
        aria-label="Next match"
        onClick={() => findInPage(query, false)}
      >
        ▼
      </button>
      <button type="button" className="findbar__btn" title="Close (Esc)" aria-label="Close find" onClick={close}>
        ✕
      </button>
    </div>
  );
}
