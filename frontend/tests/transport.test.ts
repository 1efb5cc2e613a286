import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_GLOBALS, Channel, createShellTransport } from '../src/bridge/transport';

interface PageObject {
  resolve(id: number, wrapper: unknown): void;
  event(name: string, payload: unknown): void;
  channel(channelId: number, index: number, message: unknown): void;
}

function fakeWindow() {
  const posted: string[] = [];
  const target = {
    webkit: { messageHandlers: { [BRIDGE_GLOBALS.messageHandler]: { postMessage: (m: string) => posted.push(m) } } },
  } as unknown as Window & typeof globalThis;
  const transport = createShellTransport(target);
  const page = (target as unknown as Record<string, PageObject>)[BRIDGE_GLOBALS.pageObject];
  return { posted, transport, page, target };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('shell transport', () => {
  it('posts a command as JSON and resolves with the ok value', async () => {
    const { posted, transport, page } = fakeWindow();
    const result = transport.invoke('read_session', { sessionId: 's1' });
    const message = JSON.parse(posted[0]);
    expect(message).toEqual({ id: expect.any(Number), cmd: 'read_session', args: { sessionId: 's1' } });
    page.resolve(message.id, { ok: { title: 'Standup' } });
    await expect(result).resolves.toEqual({ title: 'Standup' });
  });

  it('rejects with the error object itself and answers each call once', async () => {
    const { posted, transport, page } = fakeWindow();
    const error = { kind: 'VaultLocked', code: 'TAVIK-E017', message: 'locked', friendly: 'The vault is locked.' };
    const result = transport.invoke('list_sessions', {});
    const { id } = JSON.parse(posted[0]);
    page.resolve(id, { err: error });
    page.resolve(id, { ok: 'late' });
    await expect(result).rejects.toEqual(error);
  });

  it('resolves a command without a result with null', async () => {
    const { posted, transport, page } = fakeWindow();
    const result = transport.invoke('lock_vault', {});
    page.resolve(JSON.parse(posted[0]).id, { ok: null });
    await expect(result).resolves.toBeNull();
  });

  it('hands a binary answer on as an ArrayBuffer of its bytes', async () => {
    const { posted, transport, page } = fakeWindow();
    const result = transport.invoke('session_speaker_sample_audio_bytes', { sessionId: 's1', clusterId: 2 });
    // "RIFF" followed by the bytes 0x00 and 0xff.
    page.resolve(JSON.parse(posted[0]).id, { bytes: 'UklGRgD/' });
    const buffer = (await result) as ArrayBuffer;
    expect(buffer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(buffer)]).toEqual([0x52, 0x49, 0x46, 0x46, 0x00, 0xff]);
  });

  it('keeps calls apart by id when answers come back out of order', async () => {
    const { posted, transport, page } = fakeWindow();
    const first = transport.invoke('a_command', {});
    const second = transport.invoke('b_command', {});
    const [a, b] = posted.map((m) => JSON.parse(m).id);
    page.resolve(b, { ok: 'b' });
    page.resolve(a, { ok: 'a' });
    await expect(first).resolves.toBe('a');
    await expect(second).resolves.toBe('b');
  });

  it('rejects when the page has no back end to talk to', async () => {
    const transport = createShellTransport({} as Window & typeof globalThis);
    await expect(transport.invoke('build_info', {})).rejects.toBeTypeOf('string');
  });

  it('writes a channel as its id and delivers its fragments in the order sent', async () => {
    const { posted, transport, page } = fakeWindow();
    const channel = transport.channel<string>();
    const seen: string[] = [];
    channel.onmessage = (m) => seen.push(m);
    const result = transport.invoke('qa_ask_stream', { req: { query: 'q' }, onToken: channel });
    const message = JSON.parse(posted[0]);
    expect(message.args.onToken).toEqual({ [BRIDGE_GLOBALS.channelKey]: channel.id });
    page.channel(channel.id, 2, 'c');
    page.channel(channel.id, 0, 'a');
    expect(seen).toEqual(['a']);
    page.channel(channel.id, 1, 'b');
    expect(seen).toEqual(['a', 'b', 'c']);
    page.resolve(message.id, { ok: 'abc' });
    await expect(result).resolves.toBe('abc');
    page.channel(channel.id, 3, 'after release');
    expect(seen).toEqual(['a', 'b', 'c']);
  });

  it('delivers events to every subscriber until it unsubscribes', async () => {
    const { transport, page } = fakeWindow();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = await transport.listen('library:changed', (p) => first.push(p));
    await transport.listen('library:changed', (p) => second.push(p));
    page.event('library:changed', { kind: 'added', session_id: 's1' });
    stopFirst();
    page.event('library:changed', { kind: 'deleted', session_id: 's1' });
    page.event('settings:changed', {});
    expect(first).toEqual([{ kind: 'added', session_id: 's1' }]);
    expect(second).toHaveLength(2);
  });

  it('reads the window label the shell injected, main when there is none', () => {
    const { transport, target } = fakeWindow();
    expect(transport.windowLabel()).toBe('main');
    (target as unknown as Record<string, unknown>)[BRIDGE_GLOBALS.windowLabel] = 'mini';
    expect(transport.windowLabel()).toBe('mini');
  });
});

describe('Channel', () => {
  it('keeps delivering after a handler throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const channel = new Channel<string>(1);
    const seen: string[] = [];
    channel.onmessage = (m) => {
      seen.push(m);
      if (m === 'a') throw new Error('handler failed');
    };
    channel.deliver(0, 'a');
    channel.deliver(1, 'b');
    expect(seen).toEqual(['a', 'b']);
  });

  it('ignores a repeated fragment', () => {
    const channel = new Channel<string>(1);
    const seen: string[] = [];
    channel.onmessage = (m) => seen.push(m);
    channel.deliver(0, 'a');
    channel.deliver(0, 'a again');
    expect(seen).toEqual(['a']);
  });
});
