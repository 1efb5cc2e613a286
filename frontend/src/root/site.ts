// The product website, opened in the system browser. Its address is a build setting
// (VITE_TAVIK_SITE_URL); the default is the public site.

const DEFAULT_SITE = 'https://tavik.app';

export function siteUrl(path: string): string {
  const configured = import.meta.env.VITE_TAVIK_SITE_URL;
  const base = typeof configured === 'string' && configured !== '' ? configured : DEFAULT_SITE;
  return `${base.replace(/\/+$/, '')}${path}`;
}

export const HELP_PATH = '/help';
export const CHANGELOG_PATH = '/changelog';
export const API_KEY_HELP_PATH = '/help/getting-an-api-key';
