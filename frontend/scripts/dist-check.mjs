// Checks a built page folder against the asset set the application embeds: exactly one entry
// document, one script bundle, one style sheet, the font style sheet with its eight variable
// fonts, and the two logos. Any other file, or a file of the wrong kind, is a problem.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { FONT_FILES } from '../src/fonts/families.mjs';

export const BUNDLE_PATTERN = /^assets\/index-[A-Za-z0-9_-]{8}\.js$/;
export const STYLE_PATTERN = /^assets\/index-[A-Za-z0-9_-]{8}\.css$/;
export const FIXED_FILES = [
  'index.html',
  'fonts/fonts.css',
  ...FONT_FILES.map(([name]) => `fonts/${name}`),
  'tavik-logo.png',
  'tavik-logo-gold.png',
];
export const ASSET_COUNT = FIXED_FILES.length + 2;

function listFiles(dir) {
  const out = [];
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else out.push(relative(dir, path).split(sep).join('/'));
    }
  };
  walk(dir);
  return out.sort();
}

// WOFF2 known-table index of 'fvar', the table that makes a font variable.
const WOFF2_FVAR_INDEX = 47;

function readBase128(bytes, offset) {
  let value = 0;
  for (let i = 0; i < 5; i += 1) {
    const byte = bytes[offset + i];
    value = value * 128 + (byte & 0x7f);
    if ((byte & 0x80) === 0) return [value, offset + i + 1];
  }
  throw new Error('bad UIntBase128');
}

/** Returns the four-letter tags (or known-table indexes) of a WOFF2 file's table directory. */
export function woff2Tables(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0) !== 0x774f4632) throw new Error('not a WOFF2 file');
  const numTables = view.getUint16(12);
  let offset = 48;
  const tables = [];
  for (let t = 0; t < numTables; t += 1) {
    const flags = bytes[offset];
    offset += 1;
    const index = flags & 0x3f;
    if (index === 63) {
      tables.push(String.fromCharCode(...bytes.subarray(offset, offset + 4)));
      offset += 4;
    } else {
      tables.push(index);
    }
    [, offset] = readBase128(bytes, offset);
    const transform = (flags >> 6) & 0x03;
    const isGlyfOrLoca = index === 10 || index === 11;
    if ((isGlyfOrLoca && transform !== 3) || (!isGlyfOrLoca && transform !== 0)) {
      [, offset] = readBase128(bytes, offset);
    }
  }
  return tables;
}

/** Width, height, bit depth, colour type and interlace method of a PNG file. */
export function pngHeader(bytes) {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (!signature.every((b, i) => bytes[i] === b)) throw new Error('not a PNG file');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (String.fromCharCode(...bytes.subarray(12, 16)) !== 'IHDR') throw new Error('PNG without IHDR first');
  return {
    width: view.getUint32(16),
    height: view.getUint32(20),
    bitDepth: bytes[24],
    colourType: bytes[25],
    interlace: bytes[28],
  };
}

function checkEntryDocument(html, bundle, style, problems) {
  const expect = (ok, what) => {
    if (!ok) problems.push(`index.html: ${what}`);
  };
  expect(/^<!doctype html>/i.test(html.trimStart()), 'no HTML doctype');
  expect(/<html lang="en">/.test(html), 'root element without lang "en"');
  expect(/<meta charset="UTF-8"/i.test(html), 'no UTF-8 character set');
  expect(html.includes('name="viewport" content="width=device-width, initial-scale=1"'), 'no viewport declaration');
  expect(/<title>Tavik<\/title>/.test(html), 'title is not "Tavik"');
  expect(/<link rel="icon" type="image\/png" href="\/tavik-logo.png"/.test(html), 'no PNG icon link to the logo');
  expect(/<div id="root"><\/div>/.test(html), 'no empty mount element "root"');
  const fontsAt = html.indexOf('href="/fonts/fonts.css"');
  const scriptAt = bundle ? html.indexOf(`<script type="module" crossorigin src="/${bundle}"></script>`) : -1;
  const styleAt = style ? html.indexOf(`<link rel="stylesheet" crossorigin href="/${style}">`) : -1;
  expect(fontsAt >= 0, 'no link to /fonts/fonts.css');
  expect(scriptAt >= 0, 'does not load the script bundle as a cross-origin module');
  expect(styleAt >= 0, 'does not link the style sheet in cross-origin mode');
  expect(fontsAt < scriptAt && scriptAt < styleAt, 'fonts, bundle and style sheet are not in that order');
  const scripts = html.match(/<script\b[^>]*>/g) ?? [];
  expect(scripts.length === 1, 'more than the one module script');
  expect(!/<script\b[^>]*>[^<]+<\/script>/.test(html), 'carries an inline script');
  expect(!/<style\b/.test(html) && !/\sstyle="/.test(html), 'carries an inline style');
}

function checkFontSheet(css, problems) {
  const rules = css.match(/@font-face\s*{[^}]*}/g) ?? [];
  if (rules.length !== 18) problems.push(`fonts/fonts.css: ${rules.length} font-face rules, not 18`);
  const used = new Set();
  for (const rule of rules) {
    const urls = [...rule.matchAll(/url\(([^)]+)\)/g)].map((m) => m[1].replace(/['"]/g, ''));
    if (urls.length !== 1) problems.push('fonts/fonts.css: a rule without exactly one source');
    for (const url of urls) {
      const name = url.replace(/^\/fonts\//, '');
      if (!url.startsWith('/fonts/') || !FONT_FILES.some(([file]) => file === name)) {
        problems.push(`fonts/fonts.css: source ${url} is not one of the self-hosted fonts`);
      }
      used.add(name);
    }
    if (!/font-display:\s*swap/.test(rule)) problems.push('fonts/fonts.css: a rule without display swap');
  }
  for (const [file] of FONT_FILES) {
    if (!used.has(file)) problems.push(`fonts/fonts.css: never uses ${file}`);
  }
}

/** Returns the problems found in the built folder; an empty list means it is exactly right. */
export function checkDist(dir) {
  const problems = [];
  let files;
  try {
    files = listFiles(dir);
  } catch (error) {
    return [`cannot read ${dir}: ${error.message}`];
  }
  const bundles = files.filter((f) => BUNDLE_PATTERN.test(f));
  const styles = files.filter((f) => STYLE_PATTERN.test(f));
  if (bundles.length !== 1) problems.push(`${bundles.length} script bundles, not 1`);
  if (styles.length !== 1) problems.push(`${styles.length} style sheets, not 1`);
  for (const file of FIXED_FILES) {
    if (!files.includes(file)) problems.push(`missing ${file}`);
  }
  for (const file of files) {
    if (!FIXED_FILES.includes(file) && !BUNDLE_PATTERN.test(file) && !STYLE_PATTERN.test(file)) {
      problems.push(`unexpected file ${file}`);
    }
  }
  const read = (file) => readFileSync(join(dir, file));
  if (files.includes('index.html')) {
    checkEntryDocument(read('index.html').toString('utf8'), bundles[0], styles[0], problems);
  }
  if (files.includes('fonts/fonts.css')) checkFontSheet(read('fonts/fonts.css').toString('utf8'), problems);
  for (const [name] of FONT_FILES) {
    const file = `fonts/${name}`;
    if (!files.includes(file)) continue;
    try {
      const tables = woff2Tables(new Uint8Array(read(file)));
      if (!tables.includes(WOFF2_FVAR_INDEX) && !tables.includes('fvar')) problems.push(`${file} is not a variable font`);
    } catch (error) {
      problems.push(`${file}: ${error.message}`);
    }
  }
  for (const [file, colourType] of [
    ['tavik-logo.png', 6],
    ['tavik-logo-gold.png', 2],
  ]) {
    if (!files.includes(file)) continue;
    try {
      const header = pngHeader(new Uint8Array(read(file)));
      if (header.width !== 1024 || header.height !== 1024) problems.push(`${file} is not 1024 x 1024`);
      if (header.bitDepth !== 8 || header.colourType !== colourType) {
        problems.push(`${file} is not 8-bit colour type ${colourType}`);
      }
      if (header.interlace !== 0) problems.push(`${file} is interlaced`);
    } catch (error) {
      problems.push(`${file}: ${error.message}`);
    }
  }
  return problems;
}
