/** Every family and weight the font style sheet declares, as `FontFaceSet.load` names a face. */
export const FIRST_FACES = [
  '600 1em "Archivo"',
  '700 1em "Archivo"',
  '700 1em "Cormorant Garamond"',
  '400 1em "Inter"',
  '500 1em "Inter"',
  '600 1em "Inter"',
  '700 1em "Inter"',
  '400 1em "JetBrains Mono"',
  '500 1em "JetBrains Mono"',
  '600 1em "JetBrains Mono"',
];

/** The longest the first screen waits for its faces. */
export const FACE_WAIT_MS = 800;

/**
 * Loads the page's faces before its first screen is drawn. A face is fetched only once some text
 * asks for it, and the style sheet then shows that text in a fallback face until it arrives: the
 * wordmark and the first lines would be drawn twice, the first time in the wrong face. Resolves
 * once every face has loaded or failed, or after `waitMs`, whichever comes first, so that a face
 * that never arrives never keeps the window blank. Without a font set (a test page) it resolves
 * at once.
 */
export function loadFirstFaces(fonts: Pick<FontFaceSet, 'load'> | undefined, waitMs = FACE_WAIT_MS): Promise<void> {
  if (!fonts || typeof fonts.load !== 'function') return Promise.resolve();
  const loads = FIRST_FACES.map((face) => {
    try {
      return fonts.load(face).then(
        () => undefined,
        () => undefined,
      );
    } catch {
      return Promise.resolve();
    }
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cap = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, waitMs);
  });
  return Promise.race([Promise.all(loads).then(() => undefined), cap]).finally(() => clearTimeout(timer));
}
