// Fails the build when dist/ holds anything but the page's asset set.
import { fileURLToPath } from 'node:url';
import { ASSET_COUNT, checkDist } from './dist-check.mjs';

const dir = process.argv[2] ?? fileURLToPath(new URL('../dist', import.meta.url));
const problems = checkDist(dir);
if (problems.length > 0) {
  for (const problem of problems) console.error(`dist check: ${problem}`);
  process.exit(1);
}
console.log(`dist check: ${ASSET_COUNT} assets, as expected`);
