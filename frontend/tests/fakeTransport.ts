import { Channel, setTransport, type Args, type EventHandler, type Transport, type Unlisten } from '../src/bridge/transport';

export interface SentCall {
  cmd: string;
  args: Args;
}

/**
 * A transport that records every call and lets the test answer it, and delivers events on
 * demand. Calls stay pending until `answer` or `fail` is called, unless an auto-answer is set.
 */
export class FakeTransport implements Transport {
  calls: SentCall[] = [];
  private pending: { cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  private listeners = new Map<string, Set<EventHandler>>();
  private nextChannel = 1;
  autoAnswer: ((cmd: string, args: Args) => unknown) | null = null;
  label = 'main';
  /** The commands the fake back end has handlers for; null: every one. */
  commands: Set<string> | null = null;

  invoke(cmd: string, args: Args): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (this.autoAnswer) {
      try {
        return Promise.resolve(this.autoAnswer(cmd, args));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    return new Promise((resolve, reject) => this.pending.push({ cmd, resolve, reject }));
  }

  listen(name: string, handler: EventHandler): Promise<Unlisten> {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    return Promise.resolve(() => {
      this.listeners.get(name)?.delete(entry);
    });
  }

  channel<T>(): Channel<T> {
    return new Channel<T>(this.nextChannel++);
  }

  windowLabel(): string {
    return this.label;
  }

  hasCommand(cmd: string): boolean {
    return this.commands === null || this.commands.has(cmd);
  }

  emit(name: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(name) ?? [])]) handler(payload);
  }

  listenerCount(name: string): number {
    return this.listeners.get(name)?.size ?? 0;
  }

  /** Answers the oldest pending call of `cmd`. */
  answer(cmd: string, value: unknown): void {
    const index = this.pending.findIndex((p) => p.cmd === cmd);
    if (index < 0) throw new Error(`no pending call of ${cmd}`);
    const [call] = this.pending.splice(index, 1);
    call.resolve(value);
  }

  fail(cmd: string, error: unknown): void {
    const index = this.pending.findIndex((p) => p.cmd === cmd);
    if (index < 0) throw new Error(`no pending call of ${cmd}`);
    const [call] = this.pending.splice(index, 1);
    call.reject(error);
  }

  callsOf(cmd: string): SentCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

export function installFakeTransport(): FakeTransport {
  const fake = new FakeTransport();
  setTransport(fake);
  return fake;
}

/** Lets pending promise callbacks run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}
