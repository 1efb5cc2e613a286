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
 * Shows the page the moment the next visibility listener is added, before it listens, and
 * sends no event: the window was shown while the page was still setting up.
 */
export function showPageAsListenerIsAdded(): void {
  const add = document.addEventListener.bind(document);
  const spy = vi.spyOn(document, 'addEventListener').mockImplementation((type, listener, options) => {
    if (type === 'visibilitychange') {
      visibility = 'visible';
      spy.mockRestore();
    }
    add(type, listener, options);
  });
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
