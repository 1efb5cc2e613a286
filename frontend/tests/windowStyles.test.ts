import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';

// The style rules of the small windows and the new views, read through the browser's own
// cascade (jsdom) from the sheets the page ships.
const SHEETS = ['windows.css', 'views.css'].map((name) => readFileSync(join(process.cwd(), 'src/styles', name), 'utf8'));

beforeAll(() => {
  for (const text of SHEETS) {
    const style = document.createElement('style');
    style.textContent = text;
    document.head.append(style);
  }
});

afterEach(() => {
  document.documentElement.className = '';
  document.body.innerHTML = '';
});

function element(html: string, selector: string): HTMLElement {
  document.body.innerHTML = html;
  return document.querySelector(selector) as HTMLElement;
}

describe('small window styles', () => {
  it.each(['is-mini', 'is-reminder'])('under %s the document, body and mount never scroll as a whole', (root) => {
    document.documentElement.classList.add(root);
    const mount = element('<div id="root"></div>', '#root');
    for (const node of [document.documentElement, document.body, mount]) {
      const style = getComputedStyle(node);
      expect(style.overflow).toBe('hidden');
      expect(style.margin).toBe('0px');
    }
  });

  it('only the mini transcript scrolls', () => {
    const transcript = element('<div class="mini"><div class="mini__transcript"></div></div>', '.mini__transcript');
    expect(getComputedStyle(transcript).overflowY).toBe('auto');
    expect(getComputedStyle(transcript).overflowX).toBe('hidden');
    expect(getComputedStyle(document.querySelector('.mini') as HTMLElement).height).toBe('100vh');
  });

  it('a reminder title longer than two lines ends in an ellipsis', () => {
    const title = element(`<p class="reminder__title">${'long words '.repeat(60)}</p>`, '.reminder__title');
    const style = getComputedStyle(title);
    expect(style.getPropertyValue('-webkit-line-clamp')).toBe('2');
    expect(style.overflow).toBe('hidden');
    expect(style.display).toBe('-webkit-box');
  });

  it.each([
    ['.mini__btn--rec', 'font-weight', '600'],
    ['.mini__expand', 'margin-left', 'auto'],
    ['.mini__bar', 'cursor', 'grab'],
    ['.reminder__btn--primary', 'font-weight', '600'],
    ['.reminder__eyebrow', 'text-transform', 'uppercase'],
    ['.event-card', 'cursor', 'pointer'],
    ['.event-card__now', 'text-transform', 'uppercase'],
    ['.run-step', 'display', 'flex'],
    ['.command-block', 'user-select', 'all'],
    ['.wf-editor', 'max-width', '720px'],
  ])('%s sets %s to %s', (selector, property, value) => {
    const node = element(`<div class="${selector.slice(1)}"></div>`, selector);
    expect(getComputedStyle(node).getPropertyValue(property)).toBe(value);
  });
});
