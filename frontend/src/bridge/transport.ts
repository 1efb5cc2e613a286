// The one module that knows how the page reaches the desktop shell. Everything else in the
// page goes through the `Transport` interface, so tests swap in their own with `setTransport`.
//
// Wire protocol with the shell (WebKitGTK):
// - Page to shell: `window.webkit.messageHandlers.tavik.postMessage(text)`, where text is the
//   JSON of {"id": number, "cmd": string, "args": object}. Application commands use their own
//   name as `cmd`; the shell's own operations use a name beginning with "shell:".
//   A streaming channel inside `args` is written as {"__tavik_channel": number}.
// - Shell to page, by script evaluation on the page object `window.__TAVIK_IPC__`:
//     resolve(id, {"ok": value}) or resolve(id, {"err": value})   answers call `id` once;
//     resolve(id, {"bytes": base64})                              answers it with raw bytes,
//                                                                 handed on as an ArrayBuffer;
//     event(name, payload)                                        delivers a back-end event;
//     channel(channelId, index, message)                          one fragment of a stream,
//                                                                 index counting from 0.
// - The shell sets `window.__TAVIK_WINDOW_LABEL__` (the window's label) and
//   `window.__TAVIK_COMMANDS__` (the names of the commands that have a handler) before the page
//   runs.

export const BRIDGE_GLOBALS = {
  /** Name of the WebKit script message handler the shell registers. */
  messageHandler: 'tavik',
  /** Page object the shell calls by script evaluation. */
  pageObject: '__TAVIK_IPC__',
  /** Window label the shell injects at document start. */
  windowLabel: '__TAVIK_WINDOW_LABEL__',
  /** Names of the commands that have a handler in this build, injected at document start. */
  commandNames: '__TAVIK_COMMANDS__',
  /** Key under which a streaming channel travels inside an argument object. */
  channelKey: '__tavik_channel',
} as const;

/** Names of the shell's own operations that the page calls, with their argument keys. */
export const SHELL_OPS = {
  /** {text, label}: writes plain text to the clipboard. */
  clipboardWriteText: 'shell:clipboard_write_text',
  /** {event, payload}: emits an event to every window, this one included. */
  emitEvent: 'shell:emit',
  /** {}: answers the window's theme, "light", "dark" or null when it follows the system. */
  windowTheme: 'shell:window_theme',
  /** {theme}: null (follow the system), "dark" or "light". */
  windowSetTheme: 'shell:window_set_theme',
  /** {}: starts moving the window with the pointer (drag regions). */
  windowStartDrag: 'shell:window_start_drag',
  /** {}: maximises the window, or restores it when maximised (drag regions). */
  windowToggleMaximize: 'shell:window_toggle_maximize',
  /** {factor}: the web view's zoom factor (the page's text size). */
  webviewSetZoom: 'shell:webview_set_zoom',
} as const;

/** Events the shell itself sends to a window through the page object's `event`. */
export const SHELL_EVENTS = {
  /** payload "light" or "dark": the window's effective theme changed. */
  themeChanged: 'shell:theme-changed',
  /** payload true or false: the window gained or lost the focus. */
  focusChanged: 'shell:focus-changed',
} as const;

/** Attribute that marks an element as a window drag region. */
export const DRAG_REGION_ATTRIBUTE = 'data-tavik-drag-region';

export type Args = Record<string, unknown>;
export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

/**
 * A streaming channel: fragments are handed to `onmessage` strictly in the order the back end
 * sent them, whatever order they reach the page in.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  private m_next = 0;
  private m_held = new Map<number, T>();

  constructor(id: number) {
    this.id = id;
  }

  /** Accepts fragment number `index`; delivers it and every held fragment that follows it. */
  deliver(index: number, message: T): void {
    if (index < this.m_next) return;
    this.m_held.set(index, message);
    while (this.m_held.has(this.m_next)) {
      const next = this.m_held.get(this.m_next) as T;
      this.m_held.delete(this.m_next);
      this.m_next += 1;
      try {
        this.onmessage(next);
      } catch (error) {
        // A failing handler must not stop the fragments after it.
        console.error('stream handler failed', error);
      }
    }
  }

  toJSON(): Record<string, number> {
    return { [BRIDGE_GLOBALS.channelKey]: this.id };
  }
}

export interface Transport {
  /** Sends a command; resolves with its result or rejects with the error value as received. */
  invoke(cmd: string, args: Args): Promise<unknown>;
  /** Subscribes to a named event; resolves with the operation that ends the subscription. */
  listen(name: string, handler: EventHandler): Promise<Unlisten>;
  /** Makes a streaming channel for one call. */
  channel<T>(): Channel<T>;
  /** The label of the window this page runs in. */
  windowLabel(): string;
  /** Whether the back end has a handler for the command; true when it does not say. */
  hasCommand(cmd: string): boolean;
}

interface PendingCall {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
  channels: number[];
}

interface WebKitWindow {
  webkit?: { messageHandlers?: Record<string, { postMessage(message: string): void } | undefined> };
}

/** The bytes of a binary answer, which travels as base64 text through script evaluation. */
function bytesOfBase64(text: string): ArrayBuffer {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

/** The transport of the real application: the shell's message handler and page object. */
export function createShellTransport(target: Window & typeof globalThis = window): Transport {
  let nextCallId = 1;
  let nextChannelId = 1;
  const pending = new Map<number, PendingCall>();
  const channels = new Map<number, Channel<unknown>>();
  const listeners = new Map<string, Set<EventHandler>>();

  const pageObject = {
    resolve(id: number, wrapper: { ok?: unknown; err?: unknown; bytes?: unknown } | null) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      for (const channelId of call.channels) channels.delete(channelId);
      if (wrapper && Object.prototype.hasOwnProperty.call(wrapper, 'err')) call.reject(wrapper.err);
      else if (wrapper && typeof wrapper.bytes === 'string') call.resolve(bytesOfBase64(wrapper.bytes));
      else call.resolve(wrapper ? (wrapper.ok ?? null) : null);
    },
    event(name: string, payload: unknown) {
      const set = listeners.get(name);
      if (!set) return;
      for (const handler of [...set]) {
        try {
          handler(payload);
        } catch (error) {
          console.error(`handler of ${name} failed`, error);
        }
      }
    },
    channel(channelId: number, index: number, message: unknown) {
      channels.get(channelId)?.deliver(index, message);
    },
  };
  (target as unknown as Record<string, unknown>)[BRIDGE_GLOBALS.pageObject] = pageObject;

  function post(text: string): void {
    const handler = (target as unknown as WebKitWindow).webkit?.messageHandlers?.[BRIDGE_GLOBALS.messageHandler];
    if (!handler) throw 'The Tavik back end is not reachable from this page.';
    handler.postMessage(text);
  }

  return {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextCallId++;
        const usedChannels = Object.values(args)
          .filter((value): value is Channel<unknown> => value instanceof Channel)
          .map((channel) => channel.id);
        pending.set(id, { resolve, reject, channels: usedChannels });
        try {
          post(JSON.stringify({ id, cmd, args }));
        } catch (error) {
          pending.delete(id);
          for (const channelId of usedChannels) channels.delete(channelId);
          reject(error);
        }
      });
    },
    listen(name, handler) {
      let set = listeners.get(name);
      if (!set) {
        set = new Set();
        listeners.set(name, set);
      }
      // Each subscription is its own entry, so the same function may subscribe twice.
      const entry: EventHandler = (payload) => handler(payload);
      set.add(entry);
      return Promise.resolve(() => {
        listeners.get(name)?.delete(entry);
      });
    },
    channel<T>() {
      const channel = new Channel<T>(nextChannelId++);
      channels.set(channel.id, channel as Channel<unknown>);
      return channel;
    },
    windowLabel() {
      const label = (target as unknown as Record<string, unknown>)[BRIDGE_GLOBALS.windowLabel];
      return typeof label === 'string' && label !== '' ? label : 'main';
    },
    hasCommand(cmd) {
      const names = (target as unknown as Record<string, unknown>)[BRIDGE_GLOBALS.commandNames];
      return Array.isArray(names) ? names.includes(cmd) : true;
    },
  };
}

let current: Transport | null = null;

/** The transport in use; the shell transport unless a test has set another. */
export function transport(): Transport {
  if (!current) current = createShellTransport();
  return current;
}

/** Replaces the transport (tests); returns the previous one. */
export function setTransport(next: Transport | null): Transport | null {
  const previous = current;
  current = next;
  return previous;
}
