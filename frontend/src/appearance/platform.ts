/** Whether the page runs on a Mac: the platform text, else the user agent, mentions "mac". */
export function isMacPlatform(): boolean {
  if (typeof navigator === 'undefined') return false;
  const platform = navigator.platform;
  const text = platform !== undefined && platform !== '' ? platform : navigator.userAgent;
  return /mac/i.test(text ?? '');
}
