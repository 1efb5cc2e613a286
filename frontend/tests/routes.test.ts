import { describe, expect, it } from 'vitest';
import { moveNavKey, railOrder, visibleNavItems, type NavKey } from '../src/root/routes';

const DEFAULT: NavKey[] = ['record', 'library', 'calendar', 'search', 'tasks', 'analyzer', 'history', 'help'];

describe('rail order', () => {
  it.each([
    ['nothing stored', undefined, DEFAULT],
    ['not a list', 'library', DEFAULT],
    [
      'coaching reads as analyzer and unknown keys drop',
      ['help', 'coaching', 'nope', 'library'],
      ['help', 'analyzer', 'library', 'record', 'calendar', 'search', 'tasks', 'history'],
    ],
    ['a key stored twice counts once', ['search', 'search', 'record'], ['search', 'record', 'library', 'calendar', 'tasks', 'analyzer', 'history', 'help']],
  ])('%s', (_name, stored, wanted) => {
    expect(railOrder(stored)).toEqual(wanted);
  });
});

describe('moving a rail item', () => {
  const order: NavKey[] = ['record', 'library', 'search', 'help'];
  it.each([
    ['the first onto the third lands after the third', 'record', 'search', ['library', 'search', 'record', 'help']],
    ['the fourth onto the second lands before the second', 'help', 'library', ['record', 'help', 'library', 'search']],
    ['below the items makes it last', 'library', null, ['record', 'search', 'help', 'library']],
    ['onto itself changes nothing', 'search', 'search', order],
  ] as [string, NavKey, NavKey | null, NavKey[]][])('%s', (_name, dragged, target, wanted) => {
    expect(moveNavKey(order, dragged, target)).toEqual(wanted);
  });
});

describe('visible rail items', () => {
  it.each([
    [false, false, ['record', 'library', 'search', 'help']],
    [false, true, ['record', 'library', 'calendar', 'search', 'help']],
    [true, false, ['record', 'library', 'search', 'tasks', 'analyzer', 'history', 'help']],
  ])('nerd %s, calendar %s', (nerd, hasCalendar, wanted) => {
    expect(visibleNavItems(DEFAULT, nerd, hasCalendar).map((item) => item.key)).toEqual(wanted);
  });
});
