import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { actionRefusal, SESSION_ACTIONS, SESSION_STATES } from '../src/session/sessionState';

// The table of what each state offers that the back end's tests read as well: the page offers
// an action in a state exactly where the commands it calls run their bodies, so it never offers
// what the command refuses nor greys what the command would do.

interface OfferRow {
  page: string;
  commands: string[];
  offered: string;
}

const TABLE = join(process.cwd(), '..', 'tests', 'fixtures', 'session_state_offers.json');
const table = JSON.parse(readFileSync(TABLE, 'utf8')) as { states: string[]; actions: OfferRow[] };

describe('the shared table of what each state offers', () => {
  it('names the states and the page actions the page knows, in its order', () => {
    expect(table.states).toEqual([...SESSION_STATES]);
    expect(table.actions.map((row) => row.page).sort()).toEqual([...SESSION_ACTIONS].sort());
  });

  it.each(table.actions.map((row) => [row.page, row] as const))('%s is offered where its commands run', (_page, row) => {
    SESSION_STATES.forEach((state, column) => {
      const offered = actionRefusal(state, row.page as (typeof SESSION_ACTIONS)[number]) === null;
      expect(offered, `${row.page} in ${state}`).toBe(row.offered[column] === '+');
    });
  });
});
