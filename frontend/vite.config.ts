import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
// @ts-expect-error plain JavaScript module shared with the build check
import { FONT_FILES } from './src/fonts/families.mjs';

const require = createRequire(import.meta.url);
const FONTS_CSS = fileURLToPath(new URL('./src/fonts/fonts.css', import.meta.url));

function fontSource(name: string): string | undefined {
  const entry = (FONT_FILES as [string, string][]).find(([file]) => file === name);
  return entry ? require.resolve(entry[1]) : undefined;
}

// The page never asks a font service for anything: the font style sheet and the variable
// font files are emitted into dist/fonts/ from our own fonts.css and the npm font packages,
// and served from the same paths by the development server.
function selfHostedFonts(): Plugin {
  return {
    name: 'tavik-self-hosted-fonts',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? '').split('?')[0];
        if (!path.startsWith('/fonts/')) return next();
        const name = path.slice('/fonts/'.length);
        if (name === 'fonts.css') {
          res.setHeader('Content-Type', 'text/css');
          res.end(readFileSync(FONTS_CSS));
          return;
        }
        const source = fontSource(name);
        if (!source) return next();
        res.setHeader('Content-Type', 'font/woff2');
        res.end(readFileSync(source));
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'fonts/fonts.css', source: readFileSync(FONTS_CSS) });
      for (const [name, spec] of FONT_FILES as [string, string][]) {
        this.emitFile({ type: 'asset', fileName: `fonts/${name}`, source: readFileSync(require.resolve(spec)) });
      }
    },
  };
}

// The licence lists of the About section, made at build time from this build's packages.
function thirdPartyLists(): Plugin {
  const id = 'virtual:tavik-third-party';
  return {
    name: 'tavik-third-party',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    async load(source) {
      if (source !== `\0${id}`) return null;
      // @ts-expect-error plain JavaScript module shared with the licence file's generator
      const lists = await import('./scripts/third-party.mjs');
      const page = lists.pagePackages().map(({ dir: _dir, ...pkg }: { dir: string }) => pkg);
      const native = lists.licenceGroups(lists.buildLibraryPackages());
      return `export const OSS_LICENSES = ${JSON.stringify(native)};\nexport const PAGE_PACKAGES = ${JSON.stringify(page)};\n`;
    },
  };
}

export default defineConfig({
  plugins: [react(), selfHostedFonts(), thirdPartyLists()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One script bundle and one style sheet: nothing is split off, inlined as data or preloaded.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    sourcemap: false,
    reportCompressedSize: false,
    // The page is read from the disk, whole: the bundle's size (some 1.2 MB)
    // costs no download, so Vite's 500 kB advice to split it only fills the
    // build's output. It still speaks when the bundle grows past 4 MB.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    // One worker a processor: Vitest's own default leaves one idle, which on
    // a two-core machine runs the files one at a time.
    maxWorkers: '100%',
    globals: true,
    include: ['tests/**/*.test.{ts,tsx}'],
    benchmark: { include: ['bench/**/*.bench.{ts,tsx}'] },
    setupFiles: ['tests/setup.ts'],
    // A screen's first test also pays for importing it; on a loaded build
    // machine that alone can pass vitest's 5 s default.
    testTimeout: 30000,
  },
});
