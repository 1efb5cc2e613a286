import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';

// The library's grid, read through the browser's own cascade (jsdom) from the sheet the page ships.
beforeAll(() => {
  const style = document.createElement('style');
  style.textContent = readFileSync(join(process.cwd(), 'src/styles', 'library.css'), 'utf8');
  document.head.append(style);
});

afterEach(() => {
  document.body.innerHTML = '';
});

function library(inline = ''): HTMLElement {
  document.body.innerHTML = `<div class="library" style="${inline}"></div>`;
  return document.querySelector('.library') as HTMLElement;
}

describe('library grid', () => {
  it('gives the list 380px until the user drags the divider', () => {
    const grid = getComputedStyle(library());
    expect(grid.getPropertyValue('--library-list-w').trim()).toBe('380px');
    expect(grid.gridTemplateColumns).toBe('var(--library-list-w) 6px minmax(0, 1fr)');
  });

  it('takes the width the divider left', () => {
    expect(getComputedStyle(library('--library-list-w: 512px')).getPropertyValue('--library-list-w').trim()).toBe('512px');
  });
});

describe('session header', () => {
  it('keeps the duration’s units small on the capitalised date line, so 1m never reads 1M', () => {
    document.body.innerHTML = '<p class="eyebrow session-head__eyebrow">Mar 3 · <span class="session-head__duration">1m</span></p>';
    expect(getComputedStyle(document.querySelector('.session-head__duration') as HTMLElement).textTransform).toBe('none');
  });
});

describe('transcript turns', () => {
  function turns() {
    document.body.innerHTML = `<div class="transcript-tab">
      <button class="turn me"><span class="turn-text">Mine</span></button>
      <button class="turn them turn--tinted" style="--turn-tint: #F1E5D8"><span class="who">Them</span><span class="turn-text">Theirs</span></button>
      <div class="turn">a plain line</div>
    </div>`;
    const [me, them, plain] = [...document.querySelectorAll('.turn')].map((el) => getComputedStyle(el));
    return { me, them, plain };
  }

  it('puts the user’s own turns, which carry no name, on the right and the other side’s on the left', () => {
    const { me, them, plain } = turns();
    expect([me.alignSelf, me.textAlign]).toEqual(['flex-end', 'right']);
    expect([them.alignSelf, them.textAlign]).toEqual(['flex-start', 'left']);
    expect(me.width).toBe('fit-content');
    expect(them.width).toBe('fit-content');
    // A plain line runs the width of the column.
    expect(plain.width).toBe('100%');
    expect(me.borderBottomRightRadius).toBe('6px');
    expect(them.borderBottomLeftRadius).toBe('6px');
  });
});

describe('session id in Nerd Mode', () => {
  it('stands apart at the foot of the page, faint and right-aligned, not as a line of the card above it', () => {
    document.body.innerHTML = '<div class="summary-pane"><div class="live-off-card"></div><p class="summary-pane__sid">tavik-1</p></div>';
    const sid = getComputedStyle(document.querySelector('.summary-pane__sid') as HTMLElement);
    expect([sid.marginTop, sid.textAlign, sid.opacity, sid.fontStyle]).toEqual(['32px', 'right', '0.5', 'italic']);
  });
});
