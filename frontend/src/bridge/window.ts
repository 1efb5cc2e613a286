import { SHELL_EVENTS, SHELL_OPS, transport, type Unlisten } from './transport';

export type WindowTheme = 'light' | 'dark';

/** The window's theme as the shell holds it; null while it follows the system. */
export function windowTheme(): Promise<WindowTheme | null> {
  return transport().invoke(SHELL_OPS.windowTheme, {}) as Promise<WindowTheme | null>;
}

/** Sets the window's theme; null lets it follow the system again. */
export function setWindowTheme(theme: WindowTheme | null): Promise<void> {
  return transport().invoke(SHELL_OPS.windowSetTheme, { theme }).then(() => undefined);
}

/** Sets the web view's zoom factor, which sizes the page's text. */
export function setZoomFactor(factor: number): Promise<void> {
  return transport().invoke(SHELL_OPS.webviewSetZoom, { factor }).then(() => undefined);
}

export function onThemeChanged(handler: (theme: WindowTheme) => void): Promise<Unlisten> {
  return transport().listen(SHELL_EVENTS.themeChanged, (payload) => handler(payload as WindowTheme));
}

export function onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten> {
  return transport().listen(SHELL_EVENTS.focusChanged, (payload) => handler(payload === true));
}
