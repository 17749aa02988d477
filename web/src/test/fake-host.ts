// A scripted stand-in for the host's command channel in unit tests: records
// every call in order and answers from per-command handlers (a missing
// handler answers null). Handlers may return promises the test resolves
// itself, to hold a command "in flight".

import type { EventHandler, TavrenlokIpcTransport } from "../ipc";

export interface Call {
  name: string;
  args: unknown;
}

export type CommandHandler = (args: any) => unknown;

export class FakeHost implements TavrenlokIpcTransport {
  calls: Call[] = [];
  handlers: Record<string, CommandHandler> = {};
  private listeners = new Map<string, Set<EventHandler>>();

  invoke(name: string, args: unknown): Promise<unknown> {
    this.calls.push({ name, args: structuredCloneSafe(args) });
    const handler = this.handlers[name];
    try {
      return Promise.resolve(handler ? handler(args) : null);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, handler: EventHandler): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  callsOf(name: string): unknown[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  on(name: string, handler: CommandHandler): this {
    this.handlers[name] = handler;
    return this;
  }

  install(label = "main"): this {
    window.__TAVRENLOK_IPC__ = this;
    window.__TAVRENLOK_WINDOW_LABEL__ = label;
    return this;
  }
}

function structuredCloneSafe(value: unknown): unknown {
  try {
    return structuredClone(value);
  } catch {
    return value;
  }
}

// A promise with its resolve and reject at hand.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every queued promise callback run.
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
