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
