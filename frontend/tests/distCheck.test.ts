import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module of the build
import { checkDist, pngHeader, woff2Tables } from '../scripts/dist-check.mjs';
// @ts-expect-error plain JavaScript module of the build
import { FONT_FILES } from '../src/fonts/families.mjs';

const require = createRequire(import.meta.url);
const root = join(__dirname, '..');
const BUNDLE = 'assets/index-AbCd12_-.js';
const STYLE = 'assets/index-Zz9Yy8Xx.css';

const ENTRY = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
    <title>Tavik</title>
    <link rel="icon" type="image/png" href="/tavik-logo.png" />
    <link rel="stylesheet" href="/fonts/fonts.css" />
    <script type="module" crossorigin src="/${BUNDLE}"></script>
    <link rel="stylesheet" crossorigin href="/${STYLE}">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`;

let dirs: string[] = [];

function write(dir: string, file: string, contents: string | Buffer): void {
  mkdirSync(dirname(join(dir, file)), { recursive: true });
  writeFileSync(join(dir, file), contents);
}

/** A folder holding exactly the page's asset set. */
function completeDist(): string {
  const dir = mkdtempSync(join(tmpdir(), 'tavik-dist-'));
  dirs.push(dir);
  write(dir, 'index.html', ENTRY);
  write(dir, BUNDLE, 'console.log(1);');
  write(dir, STYLE, 'body{}');
  write(dir, 'fonts/fonts.css', readFileSync(join(root, 'src/fonts/fonts.css')));
  for (const [name, spec] of FONT_FILES as [string, string][]) {
    mkdirSync(join(dir, 'fonts'), { recursive: true });
    copyFileSync(require.resolve(spec), join(dir, 'fonts', name));
  }
  copyFileSync(join(root, 'public/tavik-logo.png'), join(dir, 'tavik-logo.png'));
  copyFileSync(join(root, 'public/tavik-logo-gold.png'), join(dir, 'tavik-logo-gold.png'));
  return dir;
}

// A WOFF2 file whose only table is 'head': a font without variation tables.
function staticWoff2(): Buffer {
  const bytes = Buffer.alloc(50);
  bytes.write('wOF2', 0, 'latin1');
  bytes.writeUInt32BE(0x00010000, 4);
  bytes.writeUInt32BE(50, 8);
  bytes.writeUInt16BE(1, 12);
  bytes[48] = 1;
  bytes[49] = 0x36;
  return bytes;
}

afterEach(() => {
  for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  dirs = [];
});

describe('asset set check', () => {
  it('accepts exactly the fourteen assets', () => {
    expect(checkDist(completeDist())).toEqual([]);
  });

  it.each([
    ['a split-off chunk', (d: string) => write(d, 'assets/index-Qq11Ww22.js', 'x'), '2 script bundles, not 1'],
    ['a second style sheet', (d: string) => write(d, 'assets/other-Qq11Ww22.css', 'x'), 'unexpected file assets/other-Qq11Ww22.css'],
    ['an inlined image', (d: string) => write(d, 'assets/logo.svg', '<svg/>'), 'unexpected file assets/logo.svg'],
    ['a source map', (d: string) => write(d, `${BUNDLE}.map`, '{}'), `unexpected file ${BUNDLE}.map`],
    ['a stray file at the top', (d: string) => write(d, 'vite.svg', '<svg/>'), 'unexpected file vite.svg'],
    ['a missing font', (d: string) => unlinkSync(join(d, 'fonts/inter-normal-latin.woff2')), 'missing fonts/inter-normal-latin.woff2'],
    ['a missing logo', (d: string) => unlinkSync(join(d, 'tavik-logo-gold.png')), 'missing tavik-logo-gold.png'],
    [
      'swapped logos',
      (d: string) => {
        copyFileSync(join(root, 'public/tavik-logo.png'), join(d, 'tavik-logo-gold.png'));
      },
      'tavik-logo-gold.png is not 8-bit colour type 2',
    ],
    ['a static font', (d: string) => write(d, 'fonts/archivo-normal-latin.woff2', staticWoff2()), 'fonts/archivo-normal-latin.woff2 is not a variable font'],
    [
      'an inline script in the entry document',
      (d: string) => write(d, 'index.html', ENTRY.replace('</body>', '<script>alert(1)</script></body>')),
      'index.html: carries an inline script',
    ],
    [
      'the style sheet before the bundle',
      (d: string) =>
        write(
          d,
          'index.html',
          ENTRY.replace(`<link rel="stylesheet" href="/fonts/fonts.css" />`, '').replace(
            '<title>Tavik</title>',
            '<title>Tavik</title><link rel="stylesheet" crossorigin href="/x"><link rel="stylesheet" href="/fonts/fonts.css" />',
          ).replace(`<script type="module" crossorigin src="/${BUNDLE}"></script>`, '').replace('</head>', `<script type="module" crossorigin src="/${BUNDLE}"></script></head>`),
        ),
      'index.html: fonts, bundle and style sheet are not in that order',
    ],
    [
      'a font sheet that points elsewhere',
      (d: string) =>
        write(d, 'fonts/fonts.css', readFileSync(join(root, 'src/fonts/fonts.css'), 'utf8').replace('/fonts/inter-normal-latin.woff2', 'https://fonts.example/inter.woff2')),
      'fonts/fonts.css: source https://fonts.example/inter.woff2 is not one of the self-hosted fonts',
    ],
  ])('refuses %s', (_name, spoil, problem) => {
    const dir = completeDist();
    spoil(dir);
    expect(checkDist(dir)).toContain(problem);
  });

  it('reads the headers of our logos', () => {
    expect(pngHeader(new Uint8Array(readFileSync(join(root, 'public/tavik-logo.png'))))).toEqual({
      width: 1024,
      height: 1024,
      bitDepth: 8,
      colourType: 6,
      interlace: 0,
    });
    expect(pngHeader(new Uint8Array(readFileSync(join(root, 'public/tavik-logo-gold.png')))).colourType).toBe(2);
  });

  it('finds the variation table of every font the page ships', () => {
    for (const [, spec] of FONT_FILES as [string, string][]) {
      expect(woff2Tables(new Uint8Array(readFileSync(require.resolve(spec))))).toContain(47);
    }
    expect(woff2Tables(new Uint8Array(staticWoff2()))).toEqual([1]);
  });
});
