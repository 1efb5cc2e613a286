import { afterEach, describe, expect, it, vi } from 'vitest';
import { FACE_WAIT_MS, FIRST_FACES, loadFirstFaces } from '../src/fonts/firstFaces';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

// A font set whose loads end when the test says.
function fontSet() {
  const asked: string[] = [];
  const ends: Record<string, { done: () => void; fail: () => void }> = {};
  const set = {
    load: (face: string) =>
      new Promise<FontFace[]>((resolve, reject) => {
        asked.push(face);
        ends[face] = { done: () => resolve([]), fail: () => reject(new Error('no such face')) };
      }),
  };
  return { set, asked, ends };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('first faces', () => {
  it('asks for every family and weight the font style sheet declares', () => {
    const sheet = readFileSync(join(process.cwd(), 'src/fonts/fonts.css'), 'utf8');
    const declared = new Set<string>();
    for (const rule of sheet.split('@font-face').slice(1)) {
      const family = /font-family:\s*'([^']+)'/.exec(rule)?.[1];
      const weights = /font-weight:\s*([\d ]+);/.exec(rule)?.[1].trim().split(/\s+/) ?? [];
      for (const weight of weights) declared.add(`${weight} 1em "${family}"`);
    }
    expect(new Set(FIRST_FACES)).toEqual(declared);
  });

  it('resolves only once every face has loaded or failed', async () => {
    const { set, asked, ends } = fontSet();
    let drawn = false;
    const ready = loadFirstFaces(set).then(() => {
      drawn = true;
    });
    expect(asked).toEqual(FIRST_FACES);
    for (const face of FIRST_FACES.slice(1)) ends[face].done();
    await Promise.resolve();
    await Promise.resolve();
    expect(drawn).toBe(false);
    ends[FIRST_FACES[0]].fail();
    await ready;
    expect(drawn).toBe(true);
  });

  it('does not keep the window blank past its wait when a face never arrives', async () => {
    vi.useFakeTimers();
    const { set } = fontSet();
    let drawn = false;
    void loadFirstFaces(set).then(() => {
      drawn = true;
    });
    await vi.advanceTimersByTimeAsync(FACE_WAIT_MS - 1);
    expect(drawn).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(drawn).toBe(true);
  });

  it('draws at once where there is no font set, and when asking throws', async () => {
    await expect(loadFirstFaces(undefined)).resolves.toBeUndefined();
    const throwing = {
      load: () => {
        throw new SyntaxError('bad face');
      },
    };
    await expect(loadFirstFaces(throwing as unknown as FontFaceSet)).resolves.toBeUndefined();
  });
});
