// What this build is made of, for the About section and THIRD-PARTY-LICENSES.txt: the page's
// own npm packages (from package-lock.json, development tools left out), the native library
// packages the program links (from the Debian packages the build installs, or from the shared
// libraries of a linked program), each with its version and licence as the package states it.
//
//   node scripts/third-party.mjs OUT.txt [PROGRAM]
// writes the full list with every licence text; with PROGRAM, the native part lists every
// shared library that program loads.

import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const FRONTEND = dirname(dirname(fileURLToPath(import.meta.url)));
const ROOT = dirname(FRONTEND);
// Test and build tools the program does not contain.
const NOT_SHIPPED = new Set(['libgtest-dev', 'libgmock-dev', 'googletest', 'libbenchmark-dev']);
// Introspection data pulled in beside a library; the program does not load it.
const notLinked = (name) => name.startsWith('gir1.2-');

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return null;
  }
}

function licenceOf(meta) {
  if (typeof meta?.license === 'string') return meta.license;
  if (meta?.license && typeof meta.license.type === 'string') return meta.license.type;
  if (Array.isArray(meta?.licenses)) return meta.licenses.map((l) => l.type ?? l).join(' OR ');
  return 'UNKNOWN';
}

/** The page's packages that end up in the bundle: every non-development package of the lock. */
export function pagePackages(frontend = FRONTEND) {
  const lock = readJson(join(frontend, 'package-lock.json'));
  const out = [];
  for (const [path, entry] of Object.entries(lock?.packages ?? {})) {
    if (!path.startsWith('node_modules/') || entry.dev) continue;
    const name = path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length);
    const meta = readJson(join(frontend, path, 'package.json')) ?? {};
    const homepage = typeof meta.homepage === 'string' ? meta.homepage : typeof meta.repository?.url === 'string' ? meta.repository.url : '';
    out.push({
      name,
      version: entry.version ?? meta.version ?? '',
      license: entry.license ?? licenceOf(meta),
      homepage,
      description: typeof meta.description === 'string' ? meta.description : '',
      dir: join(frontend, path),
    });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

function dpkg(args) {
  try {
    return execFileSync('dpkg-query', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (failure) {
    // A package that is not installed fails the query; the rows of the others still count.
    return String(failure?.stdout ?? '');
  }
}

/** The licence a Debian package states for its main files ("Files: *"), else its first one. */
export function debianLicence(copyright) {
  const lines = copyright.split('\n');
  const star = lines.findIndex((line) => /^Files:\s*\*\s*$/.test(line));
  const from = star >= 0 ? star : 0;
  for (let i = from; i < lines.length; i += 1) {
    const match = /^License:\s*(\S.*)$/.exec(lines[i]);
    if (match) return match[1].trim();
  }
  return 'See the copyright file';
}

/** Version, home page and licence of each installed package, in one query. */
function packageRecords(names) {
  if (names.length === 0) return [];
  const rows = dpkg(['-W', '-f=${Package}\t${Version}\t${Homepage}\n', ...names]);
  const out = [];
  for (const row of rows.split('\n')) {
    const [name, version, homepage] = row.split('\t');
    if (!name || !version) continue;
    const copyrightPath = `/usr/share/doc/${name}/copyright`;
    const copyright = existsSync(copyrightPath) ? readFileSync(copyrightPath, 'utf8') : '';
    out.push({ name, version, repository: homepage ?? '', license: debianLicence(copyright), copyrightPath });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

/**
 * The components of Tavik's private runtime folder (scripts/lib/runtime.sh) that a program
 * loads, from the folder's manifest.tsv, each with the licence in share/doc/NAME/copyright.
 * The -dev rows are headers of a library listed in its own row.
 */
export function runtimeFolderComponents(dir) {
  let manifest = '';
  try {
    manifest = readFileSync(join(dir, 'manifest.tsv'), 'utf8');
  } catch {
    return [];
  }
  const out = [];
  for (const row of manifest.split('\n').slice(1)) {
    const [name, version, from, use] = row.split('\t');
    // Build tools (Node.js, npm) are not part of the program.
    if (!name || !version || name === 'total' || name.endsWith('-dev') || use === 'build') continue;
    const copyrightPath = join(dir, 'share/doc', name, 'copyright');
    const copyright = existsSync(copyrightPath) ? readFileSync(copyrightPath, 'utf8') : '';
    out.push({ name, version: from ? `${version} (${from})` : version, repository: '', license: debianLicence(copyright), copyrightPath });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

/** This checkout's private runtime folder, or '' when its script cannot say. */
function runtimeFolder(root) {
  try {
    return execFileSync(join(root, 'scripts/lib/runtime.sh'), ['dir'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
  } catch {
    return '';
  }
}

/** The library packages the build links: each -dev package's runtime library, or itself. */
export function buildLibraryPackages(root = ROOT) {
  let script = '';
  try {
    script = readFileSync(join(root, 'scripts/install-deps.sh'), 'utf8');
  } catch {
    return [];
  }
  const names = new Set();
  for (const match of script.matchAll(/^[A-Z_]+_PACKAGES=\(([^)]*)\)/gms)) {
    for (const name of match[1].split(/\s+/)) if (name.endsWith('-dev') && !NOT_SHIPPED.has(name)) names.add(name);
  }
  const runtime = new Set();
  const rows = dpkg(['-W', '-f=${Package}\t${Depends}\n', ...names]);
  for (const row of rows.split('\n')) {
    const [dev, depends = ''] = row.split('\t');
    if (!dev) continue;
    // A -dev package pins its own library with "(= version)"; a header-only one has none.
    const pinned = [...depends.matchAll(/([a-z0-9][a-z0-9+.-]*)(?::\w+)? \(= [^)]*\)/g)]
      .map((m) => m[1])
      .filter((n) => !n.endsWith('-dev') && !notLinked(n));
    if (pinned.length > 0) pinned.forEach((n) => runtime.add(n));
    else runtime.add(dev);
  }
  const folder = runtimeFolder(root);
  const fromFolder = folder ? runtimeFolderComponents(folder) : [];
  return [...packageRecords([...runtime]), ...fromFolder].sort((a, b) => a.name.localeCompare(b.name));
}

/** The packages of every shared library a linked program loads. */
export function linkedLibraryPackages(program) {
  let listing = '';
  try {
    listing = execFileSync('ldd', [program], { encoding: 'utf8' });
  } catch {
    return [];
  }
  // The loader's cache names /lib/...; dpkg knows the files by their real path, /usr/lib/....
  const files = [...listing.matchAll(/=>\s*(\/\S+)/g)].map((m) => {
    try {
      return realpathSync(m[1]);
    } catch {
      return m[1];
    }
  });
  if (files.length === 0) return [];
  // A library of the private runtime folder (FOLDER/lib/...) is listed from the folder's manifest.
  const folders = new Set(
    files.map((file) => dirname(dirname(file))).filter((dir) => existsSync(join(dir, 'manifest.tsv'))),
  );
  let owned = '';
  try {
    owned = execFileSync('dpkg', ['-S', ...files], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (failure) {
    // Files no package owns make dpkg fail; the ones it found are still listed.
    owned = String(failure?.stdout ?? '');
  }
  const owners = new Set();
  for (const line of owned.split('\n')) {
    const owner = line.split(':')[0].trim();
    if (owner && !owner.includes(' ')) owners.add(owner);
  }
  const fromFolders = [...folders].flatMap((dir) => runtimeFolderComponents(dir));
  return [...packageRecords([...owners]), ...fromFolders].sort((a, b) => a.name.localeCompare(b.name));
}

/** Native packages grouped by licence, for the page. */
export function licenceGroups(packages) {
  const groups = new Map();
  for (const pkg of packages) {
    const group = groups.get(pkg.license) ?? { id: pkg.license, name: pkg.license, usedBy: [] };
    group.usedBy.push({ name: pkg.name, version: pkg.version, repository: pkg.repository });
    groups.set(pkg.license, group);
  }
  return [...groups.values()].sort((a, b) => b.usedBy.length - a.usedBy.length || a.id.localeCompare(b.id));
}

function licenceText(dir) {
  try {
    const file = readdirSync(dir).find((name) => /^(licen[cs]e|copying)(\.|$)/i.test(name));
    return file ? readFileSync(join(dir, file), 'utf8').trim() : '';
  } catch {
    return '';
  }
}

/** The whole list with every licence text. */
export function thirdPartyText(page, native, models) {
  const rule = '='.repeat(78);
  const parts = [
    'Tavik includes the following open-source components.',
    `${native.length} native libraries, ${page.length} page packages, ${models.length} models.`,
    '',
  ];
  parts.push(rule, 'Models', rule);
  for (const model of models) parts.push(`${model.name}: ${model.license}${model.url ? ` <${model.url}>` : ''}`);
  parts.push('', rule, 'Native libraries', rule);
  for (const pkg of native) {
    parts.push('', `${pkg.name} ${pkg.version} (${pkg.license})${pkg.repository ? ` <${pkg.repository}>` : ''}`, '-'.repeat(78));
    parts.push(existsSync(pkg.copyrightPath) ? readFileSync(pkg.copyrightPath, 'utf8').trim() : 'No copyright file installed.');
  }
  parts.push('', rule, 'Page packages', rule);
  for (const pkg of page) {
    parts.push('', `${pkg.name} ${pkg.version} (${pkg.license})${pkg.homepage ? ` <${pkg.homepage}>` : ''}`, '-'.repeat(78));
    parts.push(licenceText(pkg.dir) || `Licensed under ${pkg.license}.`);
  }
  return `${parts.join('\n')}\n`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [out, program] = process.argv.slice(2);
  if (!out) {
    console.error('usage: third-party.mjs OUT.txt [PROGRAM]');
    process.exit(2);
  }
  const { MODEL_LICENSES } = await import('../src/about/modelLicenses.mjs');
  const native = program ? linkedLibraryPackages(program) : buildLibraryPackages();
  writeFileSync(out, thirdPartyText(pagePackages(), native, MODEL_LICENSES));
}
