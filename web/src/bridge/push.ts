// The outbox push rule of the main window: one push at a time, requests
// during a push collapse into one further `sync_mutations`, the first push
// of a page goes out in "reconnect" mode, and a reset asked by the host is
// answered with a fresh snapshot only where the caller allows one.
// Single-threaded (the page's script thread).

import type { SyncMode, SyncRunResult } from "../commands";
import { errorText } from "../ipc";

export const REJECTED_CHANGE_TEXT = "That change could not be saved and was undone.";

export interface PushRequest {
  // "reconnect" forces the mode of the first call; otherwise the page's
  // first push is still "reconnect" and every later one "flush".
  mode?: SyncMode;
  allowSnapshot: boolean;
  // After a push that had to start from a fresh snapshot, rebuild the
  // workspace the application shows.
  announce: boolean;
  // Whether a push error is passed to the application (the timer's are not).
  report: boolean;
}

export interface PushOutcome {
  successes: number;
  failures: number;
  error: string | null;
  fullBootstrap: boolean;
}

export interface Rejection {
  message: string;
  fileUploadIds: string[];
}

export interface PushDeps {
  sync(mode: SyncMode): Promise<SyncRunResult>;
  refreshSnapshot(): Promise<unknown>;
  applyEvents(events: unknown[]): void;
  reject(rejection: Rejection): void;
  reportError(text: string): void;
  announce(): Promise<void>;
}

export function isAuthRequired(text: string | null | undefined): boolean {
  return typeof text === "string" && text.includes("AUTH_REQUIRED");
}

export function rejectionNotice(raw: unknown): Rejection {
  const r = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const message = typeof r.message === "string" && r.message ? r.message : REJECTED_CHANGE_TEXT;
  const ids = Array.isArray(r.fileUploadIds) ? r.fileUploadIds.filter((id) => typeof id === "string") : [];
  return { message, fileUploadIds: ids as string[] };
}

export class PushController {
  private running: Promise<PushOutcome> | null = null;
  private wanted = false;
  private reconnectDone = false;
  private counters = { successes: 0, failures: 0 };

  constructor(private readonly deps: PushDeps) {}

  get inFlight(): boolean {
    return this.running !== null;
  }

  get hasCompletedPush(): boolean {
    return this.reconnectDone;
  }

  get lastCounters(): { successes: number; failures: number } {
    return { ...this.counters };
  }

  push(request: PushRequest): Promise<PushOutcome> {
    if (this.running) {
      this.wanted = true;
      return this.running;
    }
    const run = this.run(request).finally(() => {
      this.running = null;
    });
    this.running = run;
    return run;
  }

  // What logout forgets: the next page session starts over in "reconnect".
  reset(): void {
    this.reconnectDone = false;
    this.wanted = false;
    this.counters = { successes: 0, failures: 0 };
  }

  private async run(request: PushRequest): Promise<PushOutcome> {
    let mode: SyncMode = request.mode === "reconnect" || !this.reconnectDone ? "reconnect" : "flush";
    this.counters = { successes: 0, failures: 0 };
    let fullBootstrap = false;
    let error: string | null = null;
    for (;;) {
      try {
        let answer = await this.deps.sync(mode);
        if (answer?.resetRequired) {
          if (request.allowSnapshot) {
            await this.deps.refreshSnapshot();
            fullBootstrap = true;
          }
          answer = await this.deps.sync("flush");
        }
        this.take(answer ?? {}, request.report);
        this.reconnectDone = true;
        if (answer?.hasMore) this.wanted = true;
      } catch (reason) {
        error = errorText(reason);
        this.counters.failures += 1;
      }
      if (!this.wanted) break;
      this.wanted = false;
      mode = "flush";
    }
    if (fullBootstrap && request.announce) await this.deps.announce();
    return { ...this.counters, error, fullBootstrap };
  }

  private take(answer: SyncRunResult, report: boolean): void {
    if (Array.isArray(answer.events) && answer.events.length > 0) this.deps.applyEvents(answer.events);
    const rejections = Array.isArray(answer.rejections) ? answer.rejections : [];
    for (const raw of rejections) this.deps.reject(rejectionNotice(raw));
    if (typeof answer.pushed === "number" && answer.pushed > 0) this.counters.successes += answer.pushed;
    this.counters.failures += rejections.length;
    if (typeof answer.pushError === "string" && answer.pushError) {
      this.counters.failures += 1;
      if (report && !isAuthRequired(answer.pushError)) this.deps.reportError(answer.pushError);
    }
  }
}
