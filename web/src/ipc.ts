// Client of the host's command channel. The host injects the transport as
// `window.__TAVRENLOK_IPC__` (and the window's label as
// `window.__TAVRENLOK_WINDOW_LABEL__`) before any page script runs.
// Every failure reaches callers as a CommandError whose message is exactly
// the host's error text, so callers can test it by containment.

export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };

export type CommandArgs = Record<string, unknown>;
export type RawBody = Uint8Array | ArrayBuffer;
export type EventHandler = (payload: unknown) => void;

// What the host provides. `invoke` resolves with the command's JSON answer
// or rejects with the error text; a raw body travels with its headers
// (only `upload_file_to_storage` sends one). `listen` returns the function
// that stops listening.
export interface TavrenlokIpcTransport {
  invoke(name: string, args: CommandArgs | RawBody, headers?: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: EventHandler): () => void;
}

declare global {
  interface Window {
    __TAVRENLOK_IPC__?: TavrenlokIpcTransport;
    __TAVRENLOK_WINDOW_LABEL__?: string;
  }
}

export const TRANSPORT_UNAVAILABLE = "The Tavrenlok command channel is unavailable";

export class CommandError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CommandError";
  }
}

export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

function transport(): TavrenlokIpcTransport {
  const ipc = window.__TAVRENLOK_IPC__;
  if (!ipc) throw new CommandError(TRANSPORT_UNAVAILABLE);
  return ipc;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object") return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

// Members left undefined are not sent at all; explicit nulls are kept,
// because several commands read null as "absent" on purpose.
export function compact<T>(value: T): T {
  if (Array.isArray(value)) return value.map((item) => compact(item)) as T;
  if (!isPlainObject(value)) return value;
  const out: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value)) {
    if (member !== undefined) out[key] = compact(member);
  }
  return out as T;
}

export async function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  try {
    return (await transport().invoke(name, compact(args))) as T;
  } catch (reason) {
    throw reason instanceof CommandError ? reason : new CommandError(errorText(reason));
  }
}

export async function invokeRaw<T = unknown>(
  name: string,
  body: RawBody,
  headers: Record<string, string>,
): Promise<T> {
  try {
    return (await transport().invoke(name, body, headers)) as T;
  } catch (reason) {
    throw reason instanceof CommandError ? reason : new CommandError(errorText(reason));
  }
}

export function listen(event: string, handler: EventHandler): () => void {
  return transport().listen(event, handler);
}

export function windowLabel(): string {
  const label = window.__TAVRENLOK_WINDOW_LABEL__;
  return typeof label === "string" && label.length > 0 ? label : "main";
}
