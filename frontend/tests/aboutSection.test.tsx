import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { OSS_LICENSES, PAGE_PACKAGES } from 'virtual:tavik-third-party';
import { describe, expect, it } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

async function mount(overrides: Record<string, () => unknown> = {}, settings: Record<string, unknown> = {}) {
  const { fake } = await freshPage();
  fake.autoAnswer = (cmd) => {
    if (overrides[cmd]) return overrides[cmd]();
    if (cmd === 'build_info') return { version: '1.3.7', sha: 'abc1234', tagged: false };
    return null;
  };
  const { AboutSection } = await import('../src/about/AboutSection');
  const { ConfirmHost } = await import('../src/confirm/confirmService');
  render(
    <>
      <AboutSection settings={settings} />
      <ConfirmHost />
    </>,
  );
  await act(flush);
  return { fake };
}

describe('about texts', () => {
  it.each([
    { version: 'v1.3.7-beta', anchor: '#1.3.7' },
    { version: ' 2.10.0 ', anchor: '#2.10.0' },
    { version: '1.3', anchor: '' },
    { version: 'nightly', anchor: '' },
  ])('release notes of $version open the changelog$anchor', async ({ version, anchor }) => {
    const { releaseNotesUrl } = await import('../src/about/aboutText');
    const { siteUrl, CHANGELOG_PATH } = await import('../src/root/site');
    expect(releaseNotesUrl(version)).toBe(`${siteUrl(CHANGELOG_PATH)}${anchor}`);
  });

  it.each([
    {
      answer: { update_available: true, latest: '1.4.0', current: '1.3.7', url: 'https://x/dl', notes: null },
      notice: { title: 'Version 1.4.0 is available', body: 'You are on 1.3.7. Download the new version from https://x/dl.' },
    },
    {
      answer: { update_available: true, latest: '1.4.0', current: '1.3.7', url: 'https://x/dl', notes: 'Faster.' },
      notice: { title: 'Version 1.4.0 is available', body: 'You are on 1.3.7. Download the new version from https://x/dl.\n\nFaster.' },
    },
    {
      answer: { update_available: false, latest: '1.3.7', current: '1.3.7', url: null, notes: null },
      notice: { title: 'Tavik is up to date', body: 'You are on 1.3.7, the newest release.' },
    },
  ])('update notice "$notice.title"', async ({ answer, notice }) => {
    const { updateNotice } = await import('../src/about/aboutText');
    expect(updateNotice(answer)).toEqual(notice);
  });
});

describe('About section', () => {
  it('names the build, warns about an untagged one, and opens release notes through the system browser', async () => {
    const { fake } = await mount();
    expect(screen.getByText(/Version 1\.3\.7 · build abc1234/)).toBeTruthy();
    expect(screen.getByText('For testing purposes only — do not distribute')).toBeTruthy();
    fireEvent.click(screen.getByText('Release notes ↗'));
    await act(flush);
    expect(String(fake.callsOf('open_external')[0].args.url)).toMatch(/\/changelog#1\.3\.7$/);
  });

  it('shows "…" and neither link nor warning when build info fails', async () => {
    await mount({
      build_info: () => {
        throw 'no build info';
      },
    });
    expect(screen.getByText('Version …')).toBeTruthy();
    expect(screen.queryByText('Release notes ↗')).toBeNull();
    expect(screen.queryByText('For testing purposes only — do not distribute')).toBeNull();
  });

  it('reports a failed update check with the error text', async () => {
    await mount({
      check_for_update: () => {
        throw { kind: 'Network', code: 'E_NET', message: 'x', friendly: 'The update server did not answer' };
      },
    });
    fireEvent.click(screen.getByText('Check for new version now'));
    expect(await screen.findByText('Could not check for updates')).toBeTruthy();
    expect(screen.getByText('The update server did not answer (E_NET)')).toBeTruthy();
  });

  it('opens the legal dialog on the Terms of Service every time', async () => {
    await mount();
    fireEvent.click(screen.getByText('View Terms & Privacy'));
    const tabs = () => [...document.querySelectorAll('.doc-tab')];
    expect(tabs()[0].className).toContain('is-on');
    fireEvent.click(screen.getByText('Privacy Policy'));
    expect(tabs()[1].className).toContain('is-on');
    fireEvent.click(within(screen.getByRole('dialog')).getByText('Close'));
    fireEvent.click(screen.getByText('View Terms & Privacy'));
    expect(tabs()[0].className).toContain('is-on');
    expect(screen.getByText('The version you accepted. Last updated May 21, 2026.')).toBeTruthy();
  });

  it('opens every model link through the system browser, never a window of its own', async () => {
    const { fake } = await mount();
    const links = [...document.querySelectorAll('a.gold-link')] as HTMLAnchorElement[];
    expect(links.length).toBeGreaterThan(0);
    for (const link of links) {
      expect(link.getAttribute('target')).toBeNull();
      fireEvent.click(link);
    }
    await act(flush);
    expect(fake.callsOf('open_external').map((c) => c.args.url)).toEqual(links.map((l) => l.getAttribute('href')));
  });

  it('counts this build’s native libraries, page packages and models on the licence toggle', async () => {
    const { MODEL_LICENSES } = await import('../src/about/modelLicenses.mjs');
    await mount();
    const native = OSS_LICENSES.reduce((sum, group) => sum + group.usedBy.length, 0);
    const toggle = screen.getByRole('button', { name: /^Open-source licenses/ });
    expect(toggle.textContent).toBe(
      `Open-source licenses · ${native} native ${native === 1 ? 'library' : 'libraries'} · ${PAGE_PACKAGES.length} page packages · ${MODEL_LICENSES.length} models ▾`,
    );
    // The page's own packages are those of the lock file that the bundle can contain.
    expect(PAGE_PACKAGES.map((p) => p.name)).toContain('react');
    // The speech libraries come from the private runtime folder, not from a Debian package
    // of the system, and are listed all the same; the C library is the system's own.
    const nativeNames = OSS_LICENSES.flatMap((group) => group.usedBy.map((p) => p.name));
    expect(nativeNames).toEqual(expect.arrayContaining(['ggml', 'whisper.cpp', 'onnxruntime-node', 'webrtc-audio-processing']));
    expect(nativeNames).not.toContain('libc6');
    expect(PAGE_PACKAGES.map((p) => p.name)).toContain('qrcode-generator');
    expect(PAGE_PACKAGES.map((p) => p.name)).not.toContain('vitest');
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(toggle.textContent?.endsWith('▴')).toBe(true);
    expect(screen.getByText(/THIRD-PARTY-LICENSES\.txt, and are mirrored/)).toBeTruthy();
    expect(document.querySelectorAll('.oss-licenses__models li')).toHaveLength(MODEL_LICENSES.length);
  });
});

describe('licence lists', () => {
  it('lists the private runtime folder from its manifest, headers, build tools and the total left out', async () => {
    const { mkdtempSync, mkdirSync, writeFileSync } = await import('node:fs');
    const { tmpdir } = await import('node:os');
    const { join } = await import('node:path');
    const dir = mkdtempSync(join(tmpdir(), 'tavik-runtime-'));
    writeFileSync(
      join(dir, 'manifest.tsv'),
      'component\tversion\tfrom\tuse\nlibggml0\t0.27.0-1\tDebian sid\tprogram\n' +
        'libggml-dev\t0.27.0-1\tDebian sid\tprogram\nonnxruntime-node\t1.31.1\tnpm registry\tprogram\n' +
        'npm\t11.19.1\tnpm registry\tbuild\ntotal\t136 MB\t\t\n',
    );
    mkdirSync(join(dir, 'share/doc/libggml0'), { recursive: true });
    writeFileSync(join(dir, 'share/doc/libggml0/copyright'), 'Files: *\nLicense: Expat\n');
    // @ts-expect-error plain JavaScript module shared with the build
    const { runtimeFolderComponents } = await import('../scripts/third-party.mjs');
    const rows = runtimeFolderComponents(dir).map(({ name, version, license }: Record<string, string>) => ({
      name,
      version,
      license,
    }));
    expect(rows).toEqual([
      { name: 'libggml0', version: '0.27.0-1 (Debian sid)', license: 'Expat' },
      { name: 'onnxruntime-node', version: '1.31.1 (npm registry)', license: 'See the copyright file' },
    ]);
  });

  it.each([
    { copyright: 'Format: x\n\nFiles: debian/*\nLicense: GPL-2+\n\nFiles: *\nCopyright: y\nLicense: BSD-3-clause\n', licence: 'BSD-3-clause' },
    { copyright: 'Files: src/*\nLicense: MIT\n', licence: 'MIT' },
    { copyright: 'free text without fields', licence: 'See the copyright file' },
  ])('a Debian package states $licence', async ({ copyright, licence }) => {
    // @ts-expect-error plain JavaScript module shared with the build
    const { debianLicence } = await import('../scripts/third-party.mjs');
    expect(debianLicence(copyright)).toBe(licence);
  });
});
