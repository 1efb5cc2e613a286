import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { useDismissOnOutside } from '../furniture/useDismissOnOutside';
import { refreshTags, useTags, type Tag } from '../state/library';
import { ColorPicker } from './ColorPicker';
import { DEFAULT_TAG_COLOR, type TagSuggestion } from './tagLogic';
import { usePopoverPlacement } from './usePopoverPlacement';

export interface TagComboboxProps {
  /** Ids already chosen: not offered again. */
  exclude: string[];
  onPick: (tag: Tag) => void;
  suggestions?: TagSuggestion[];
  onDismissSuggestion?: (tagId: string) => void;
}

// The colour of the last tag created stays for the next one during the page's life.
let lastCreateColor = DEFAULT_TAG_COLOR;

/** Picks a tag from the library's tags, or creates one with a colour. */
export function TagCombobox({ exclude, onPick, suggestions = [], onDismissSuggestion }: TagComboboxProps) {
  const tags = useTags();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [options, setOptions] = useState<Tag[]>([]);
  const [creating, setCreating] = useState(false);
  const [createOpen, setCreateOpen] = useState(false);
  const [color, setColor] = useState(lastCreateColor);
  const [error, setError] = useState<string | null>(null);
  const [anchor, setAnchor] = useState<HTMLInputElement | null>(null);
  const popRef = useRef<HTMLDivElement>(null);
  const queryGeneration = useRef(0);
  const position = usePopoverPlacement(open, anchor, 240);
  const trimmed = query.trim();
  const showSuggestions = suggestions.length > 0 && trimmed === '';

  const close = () => {
    setOpen(false);
    setCreateOpen(false);
  };
  useDismissOnOutside(open, [anchor, popRef], close);

  const excludeKey = exclude.join('\u0000');
  const suggestedKey = suggestions.map((s) => s.tag.id).join('\u0000');
  useEffect(() => {
    if (!open) return;
    const mine = ++queryGeneration.current;
    if (trimmed === '') {
      const suggested = new Set(suggestions.map((s) => s.tag.id));
      setOptions(tags.filter((tag) => !exclude.includes(tag.id) && !suggested.has(tag.id)));
      return;
    }
    BackendApi.searchTags(trimmed).then(
      (found: Tag[]) => {
        if (mine === queryGeneration.current) setOptions((found ?? []).filter((tag) => !exclude.includes(tag.id)));
      },
      () => {},
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, trimmed, excludeKey, suggestedKey, tags]);

  const pick = (tag: Tag) => {
    onPick(tag);
    setQuery('');
    close();
  };

  const create = async () => {
    setCreating(true);
    setError(null);
    try {
      const tag = (await BackendApi.createTag({ name: trimmed, color_hex: color })) as Tag;
      lastCreateColor = color;
      await refreshTags();
      onPick(tag);
      setQuery('');
      close();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setCreating(false);
    }
  };

  const canCreate = trimmed !== '' && !options.some((tag) => tag.name.toLowerCase() === trimmed.toLowerCase());

  // Enter adds what was typed: the tag of that name, else a new tag, whose colour the form asks
  // for first (a second Enter creates it with the colour shown).
  const addTyped = () => {
    const named = (tag: Tag) => tag.name.toLowerCase() === trimmed.toLowerCase() && !exclude.includes(tag.id);
    const existing = options.find(named) ?? tags.find(named);
    if (existing) {
      pick(existing);
    } else if (!createOpen) {
      setOpen(true);
      setCreateOpen(true);
    } else if (!creating) {
      void create();
    }
  };

  const popup =
    open && position
      ? createPortal(
          <div
            ref={popRef}
            className="menu tag-combobox__pop"
            style={{
              position: 'fixed',
              left: position.left,
              width: position.width,
              maxHeight: position.maxHeight,
              top: position.top,
              bottom: position.bottom,
            }}
          >
            {showSuggestions ? (
              <>
                <div className="tag-combobox__section">Suggested</div>
                {suggestions.map((s) => (
                  <div key={s.tag.id} className="menu__item tag-combobox__suggested" title={s.evidence}>
                    <button type="button" className="tag-combobox__suggested-pick" onClick={() => pick(s.tag)}>
                      <span className="tag-chip__dot" style={{ '--tag-color': s.tag.color_hex } as CSSProperties} />
                      {s.tag.name}
                      <span className="tag-combobox__evidence">{s.evidence}</span>
                    </button>
                    <button
                      type="button"
                      className="tag-combobox__dismiss"
                      aria-label={`Dismiss suggestion ${s.tag.name}`}
                      onClick={() => onDismissSuggestion?.(s.tag.id)}
                    >
                      ×
                    </button>
                  </div>
                ))}
                <div className="menu__sep" />
                <div className="tag-combobox__section">All tags</div>
              </>
            ) : null}
            {options.map((tag) => (
              <button key={tag.id} type="button" className="menu__item" onClick={() => pick(tag)}>
                <span className="tag-chip__dot" style={{ '--tag-color': tag.color_hex } as CSSProperties} />
                {tag.name}
                <span className="meta tag-combobox__count">{tag.use_count}×</span>
              </button>
            ))}
            {canCreate && !createOpen ? (
              <button type="button" className="menu__item tag-combobox__create" onClick={() => setCreateOpen(true)}>
                + create "{trimmed}"
              </button>
            ) : null}
            {canCreate && createOpen ? (
              <div className="tag-combobox__create-form">
                <div className="tag-combobox__create-label">Color for "{trimmed}"</div>
                <ColorPicker
                  color={color}
                  onChange={(next) => {
                    setColor(next);
                  }}
                />
                <div className="meta tag-combobox__create-hint">Enter adds it in this color.</div>
                {error ? <div className="meta meta--danger tag-combobox__create-error">{error}</div> : null}
                <div className="modal__actions">
                  <button type="button" className="btn btn--primary" disabled={creating} onClick={() => void create()}>
                    Create &amp; add
                  </button>
                  <button type="button" className="btn" disabled={creating} onClick={() => setCreateOpen(false)}>
                    Cancel
                  </button>
                </div>
              </div>
            ) : null}
            {options.length === 0 && !canCreate ? (
              <div className="menu__item menu__item--note">no tags yet — type a name to create one</div>
            ) : null}
          </div>,
          document.body,
        )
      : null;

  return (
    <span className="tag-combobox">
      <input
        ref={setAnchor}
        className="tag-combobox__input"
        placeholder="+ add tag"
        value={query}
        onFocus={() => setOpen(true)}
        onChange={(event) => {
          setQuery(event.target.value);
          setOpen(true);
          setCreateOpen(false);
        }}
        onKeyDown={(event) => {
          if (event.key !== 'Enter' || trimmed === '') return;
          event.preventDefault();
          addTyped();
        }}
      />
      {popup}
    </span>
  );
}
