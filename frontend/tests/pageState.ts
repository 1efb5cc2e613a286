import { vi } from 'vitest';
import { FakeTransport } from './fakeTransport';

let visibility: DocumentVisibilityState = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });

/** Hides or shows the page as the web view would. */
export function setPageVisible(visible: boolean): void {
  visibility = visible ? 'visible' : 'hidden';
  document.dispatchEvent(new Event('visibilitychange'));
}

/**
 * Loads fresh copies of the page modules (their stores are page-wide singletons) wired to a
 * new fake transport.
 */
export async function freshPage() {
  vi.resetModules();
  visibility = 'visible';
  const fake = new FakeTransport();
  const transport = await import('../src/bridge/transport');
  transport.setTransport(fake);
  return { fake, transport };
}
