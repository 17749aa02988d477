// The import screen's state: the chosen files, the running import with the
// step it has reached (announced by the bridge) and the records downloaded
// so far, the answer or the error, the job's tasks as the service reports
// them, and an earlier import whose library refresh did not finish.
// No DOM; the screen (import-screen.tsx) draws it.

import { batch, signal } from "@preact/signals";
import type { ImportStage } from "../../bridge/import";
import { errorText } from "../../ipc";

export interface ImportApp {
  bridge: { request<T = unknown>(type: string, fields?: Record<string, unknown>): Promise<T> };
  fail(error: unknown): string;
  notify(text: string): void;
  changed(): void;
  reloadSidebar(): Promise<void>;
}

export interface ImportTask {
  file: string;
  stage: string;
  status: string;
}

export const STAGE_TEXT: Record<ImportStage, string> = {
  "saving-changes": "Saving your pending changes…",
  "sending-files": "Sending your files…",
  "refreshing-library": "Downloading your updated library…",
  "updating-workspace": "Updating collections and tags…",
};

// Task states after which nothing more happens without a retry.
const FINISHED = new Set(["done", "completed", "complete", "success", "succeeded", "imported", "skipped"]);
const FAILED = new Set(["failed", "error", "errored", "cancelled", "canceled"]);
export const POLL_MS = 2000;
export const MAX_POLLS = 30;

export function taskState(status: string): "finished" | "failed" | "running" {
  const s = status.toLowerCase();
  if (FINISHED.has(s)) return "finished";
  if (FAILED.has(s)) return "failed";
  return "running";
}

// The tasks of a status answer: a list under `tasks` (or `data.tasks`), or
// the answer itself when it is a list.
export function tasksOf(answer: unknown): ImportTask[] {
  const pick = (v: unknown): unknown[] | null => (Array.isArray(v) ? v : null);
  const a = answer as Record<string, unknown> | null;
  const list =
    pick(answer) ?? pick(a?.tasks) ?? pick((a?.data as Record<string, unknown> | undefined)?.tasks) ?? pick(a?.data) ?? [];
  const str = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
  return list
    .filter((t): t is Record<string, unknown> => !!t && typeof t === "object")
    .map((t) => ({ file: str(t.file ?? t.fileName ?? t.name), stage: str(t.stage), status: str(t.status) || "queued" }));
}

export interface ImportOutcome {
  status: string;
  jobId: string | null;
  files: number;
  refreshed: boolean;
}

export function outcomeOf(answer: unknown, files: number): ImportOutcome {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const jobId = [a.jobId, a.archiveJobId].find((v) => typeof v === "string" && v) as string | undefined;
  const sync = a.sync as Record<string, unknown> | undefined;
  const status = typeof a.status === "string" ? a.status : "";
  return {
    status,
    jobId: jobId ?? null,
    files,
    refreshed: sync?.mode === "full" && status !== "queued" && status !== "parsing",
  };
}

export function outcomeText(o: ImportOutcome): string {
  const files = `${o.files} ${o.files === 1 ? "file" : "files"}`;
  if (o.status === "queued" || o.status === "parsing")
    return `Sent ${files}. The service is still reading them; new items appear in your library as they are imported.`;
  if (o.refreshed) return `Imported ${files}. Your library has been refreshed.`;
  return `Sent ${files} for import.`;
}

export class ImportModel {
  readonly files = signal<File[]>([]);
  readonly running = signal(false);
  readonly stage = signal<ImportStage | null>(null);
  readonly error = signal("");
  readonly outcome = signal<ImportOutcome | null>(null);
  readonly tasks = signal<ImportTask[]>([]);
  readonly checkingTasks = signal(false);
  readonly pendingRefresh = signal(false);
  readonly refreshing = signal(false);

  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private polls = 0;
  private disposed = false;

  constructor(private readonly app: ImportApp) {}

  // The screen opened: is an earlier import's refresh still owed?
  async start(): Promise<void> {
    try {
      const pending = await this.app.bridge.request("GET_PENDING_IMPORT_REFRESH");
      this.pendingRefresh.value = isPending(pending);
    } catch (error) {
      this.failed(error);
    }
  }

  dispose(): void {
    this.disposed = true;
    this.stopPolling();
  }

  // Adds files, leaving out one already chosen under the same name and size.
  choose(list: Iterable<File>): void {
    const now = [...this.files.value];
    for (const f of list) if (!now.some((o) => o.name === f.name && o.size === f.size)) now.push(f);
    batch(() => {
      this.files.value = now;
      this.error.value = "";
    });
  }

  remove(index: number): void {
    this.files.value = this.files.value.filter((_, i) => i !== index);
  }

  // The bridge announced the step an import has reached.
  onStage(stage: ImportStage): void {
    if (this.running.value) this.stage.value = stage;
  }

  async run(): Promise<boolean> {
    if (this.running.value) return false;
    const files = this.files.value;
    this.stopPolling();
    batch(() => {
      this.running.value = true;
      this.stage.value = null;
      this.error.value = "";
      this.outcome.value = null;
      this.tasks.value = [];
    });
    try {
      const answer = await this.app.bridge.request("IMPORT_AND_SYNC", {
        request: { files: files.map((f) => ({ name: f.name, contentType: f.type, bytes: f })) },
      });
      const outcome = outcomeOf(answer, files.length);
      batch(() => {
        this.outcome.value = outcome;
        // The files are kept when the import fails, so that a retry needs no new choice.
        this.files.value = [];
      });
      this.app.changed();
      void this.app.reloadSidebar();
      if (outcome.jobId) void this.checkTasks();
      return true;
    } catch (error) {
      this.failed(error);
      return false;
    } finally {
      batch(() => {
        this.running.value = false;
        this.stage.value = null;
      });
    }
  }

  // Reads the job's tasks; while some still run, reads them again a little
  // later (a bounded number of times; the user can ask again after that).
  async checkTasks(fromUser = false): Promise<void> {
    const jobId = this.outcome.value?.jobId;
    if (!jobId || this.disposed) return;
    if (fromUser) this.polls = 0;
    this.stopPolling();
    this.checkingTasks.value = true;
    try {
      const answer = await this.app.bridge.request("GET_IMPORT_TASK_STATUS", { request: { jobId } });
      if (this.disposed) return;
      const tasks = tasksOf(answer);
      this.tasks.value = tasks;
      if (tasks.some((t) => taskState(t.status) === "running") && ++this.polls < MAX_POLLS)
        this.pollTimer = setTimeout(() => void this.checkTasks(), POLL_MS);
    } catch (error) {
      this.failed(error);
    } finally {
      this.checkingTasks.value = false;
    }
  }

  get failedStages(): string[] {
    const stages = this.tasks.value.filter((t) => taskState(t.status) === "failed").map((t) => t.stage);
    return [...new Set(stages.filter((s) => s))];
  }

  async retryFailed(): Promise<void> {
    const jobId = this.outcome.value?.jobId;
    if (!jobId) return;
    try {
      await this.app.bridge.request("RETRY_IMPORT_TASKS", { request: { jobId, stages: this.failedStages } });
      this.app.notify("The failed steps will run again.");
      await this.checkTasks(true);
    } catch (error) {
      this.failed(error);
    }
  }

  // Finishes the refresh an earlier import could not complete.
  async retryRefresh(): Promise<void> {
    if (this.refreshing.value) return;
    this.refreshing.value = true;
    this.error.value = "";
    try {
      await this.app.bridge.request("RETRY_IMPORT_REFRESH");
      this.pendingRefresh.value = false;
      this.app.changed();
      await this.app.reloadSidebar();
      this.app.notify("Your library has been refreshed.");
    } catch (error) {
      this.failed(error);
    } finally {
      this.refreshing.value = false;
    }
  }

  private failed(error: unknown): void {
    const text = errorText(error);
    // A lost session moves to the sign-in page; other texts stay on this screen.
    if (text.includes("AUTH_REQUIRED")) this.app.fail(error);
    else this.error.value = text;
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }
}

// The host answers null when nothing is owed, and the stored entry with
// `refreshed` true once the library has caught up by itself.
export function isPending(answer: unknown): boolean {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return false;
  return (answer as Record<string, unknown>).refreshed !== true;
}
