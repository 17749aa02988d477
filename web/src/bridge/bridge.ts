// The main window's command bridge. The application layer posts messages
// ({type, messageId, ...fields}) and receives messages back: a reply that
// carries the request's `messageId` (and `originalMessageId`), and
// notifications without one (change events, rejected changes, sync errors,
// websocket status, workspace snapshots, navigation). The bridge owns the
// traffic rules towards the host: start-up order, outbox pushes, serialised
// changes, the deferred search-index rebuild and paging bounds.
//
// No DOM in here: the host's commands, event subscription, network state and
// the current route are handed in, so the rules run the same under a fake
// host. Single-threaded (the page's script thread).

import type { SyncMode } from "../commands";
import { errorText, type EventHandler } from "../ipc";
import { DeferredTask } from "./deferred-task";
import { encodeFile, importWithSync, retryImportRefresh, type ImportFile, type ImportStage } from "./import";
import { fetchAll, requestPage, type PageRequest } from "./paging";
import { isAuthRequired, PushController, type PushOutcome, type PushRequest } from "./push";
import { SerialQueue } from "./serial-queue";
import {
  anyRecords,
  bookmarkCount,
  hasRevision,
  loadLocalData,
  loadWorkspaceSnapshot,
  type Commands,
} from "./workspace";

export const PUSH_INTERVAL_MS = 30_000;
export const REBUILD_DELAY_MS = 10_000;
export const SIGN_IN_SYNC_DELAY_MS = 100;

export const SIGN_IN_ROUTES = ["/login", "/2fa-verify", "/signup", "/auth/apple/callback", "/subscribe", "/connect-safari"];

export function isSignInRoute(route: string): boolean {
  const path = route.split(/[?#]/)[0] ?? "";
  return SIGN_IN_ROUTES.includes(path);
}

export const BRIDGE_EVENTS = ["websocket-status", "websocket-sync", "composer-mutation", "google-auth-callback"] as const;

export interface BridgeMessage {
  type: string;
  messageId?: string | number;
  [field: string]: unknown;
}

export interface BridgeEnv {
  commands: Commands;
  listen(event: string, handler: EventHandler): () => void;
  online(): boolean;
  currentRoute(): string;
  randomUuid(): string;
  log?(message: string, error?: unknown): void;
  // Archive imports go to the cloud API itself; without an uploader they are refused.
  uploadArchive?: ArchiveUploader;
}

export type ArchiveUploader = (
  file: ImportFile,
  importId: string,
  onJob: (archiveJobId: string) => Promise<void>,
) => Promise<{ status?: string; jobId?: string; sync?: { mode?: string }; archiveJobId?: string }>;

// Handled by the host rather than by the page.
export const HOST_CAPABILITIES = { fileUpload: true, fileDownload: true, appleSignIn: true } as const;

type Handler = (message: BridgeMessage) => Promise<unknown>;

const MUTATION_TYPES = new Set([
  "MUTATE",
  "MUTATE_BULK",
  "MUTATE_COMPOUND",
  "MUTATE_MOVE",
  "MUTATE_CLEANUP",
  "MUTATE_LIFECYCLE",
  "MUTATE_PERMANENT_DELETE",
  "HISTORY_ACTION",
]);

// Reply types that differ from the request type + "_RESPONSE".
function replyType(type: string): string {
  if (MUTATION_TYPES.has(type)) return "MUTATION_SUCCESS";
  if (type === "LOGOUT") return "LOGOUT_COMPLETE";
  return `${type}_RESPONSE`;
}

function errorType(type: string): string {
  return type === "LOGOUT" ? "LOGOUT_ERROR" : `${type}_ERROR`;
}

function req(message: BridgeMessage): Record<string, unknown> {
  const r = message.request ?? message.payload ?? message;
  return r && typeof r === "object" ? (r as Record<string, unknown>) : {};
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function bytesOf(b64: unknown): Uint8Array {
  const binary = atob(typeof b64 === "string" ? b64 : "");
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

// "ws-" and up to 9 base-36 characters.
export function newClientId(): string {
  return `ws-${Math.random().toString(36).slice(2, 11)}`;
}

export class CommandBridge {
  readonly capabilities = HOST_CAPABILITIES;
  clientId: string | null = null;
  websocketSyncRunning = false;

  private readonly queue = new SerialQueue();
  private readonly rebuild: DeferredTask;
  private readonly pushes: PushController;
  private readonly subscriptions: (() => void)[] = [];
  private readonly handlers: Record<string, Handler>;
  private readonly listeners = new Set<(message: BridgeMessage) => void>();
  private timer: ReturnType<typeof setInterval> | null = null;
  private readyAnnounced = false;
  private ended = false;
  private settings: Record<string, unknown> = {};
  private nextId = 0;

  constructor(private readonly env: BridgeEnv) {
    const c = env.commands;
    this.rebuild = new DeferredTask(REBUILD_DELAY_MS, () => c.rebuild_search_index(), (e) =>
      this.log("Search index rebuild failed", e),
    );
    this.pushes = new PushController({
      sync: (mode) => c.sync_mutations({ mode }),
      refreshSnapshot: () => c.refresh_read_snapshot(),
      applyEvents: (events) => this.emit({ type: "CHANGE_EVENTS", events }),
      reject: (rejection) => this.emit({ type: "MUTATION_REJECTED", ...rejection }),
      reportError: (error) => this.emit({ type: "SYNC_ERROR", error }),
      announce: () => this.announceSnapshot(),
    });
    this.handlers = this.buildHandlers();
  }

  // Start-up: the timer, the four subscriptions one after the other, then
  // the pending Google sign-in and the websocket status.
  async start(): Promise<void> {
    this.timer = setInterval(() => {
      void this.push({ allowSnapshot: false, announce: false, report: false });
    }, PUSH_INTERVAL_MS);
    for (const event of BRIDGE_EVENTS) {
      try {
        this.subscriptions.push(this.env.listen(event, (payload) => this.onEvent(event, payload)));
      } catch (error) {
        this.log(`Subscribing to ${event} failed`, error);
      }
    }
    await this.takeGoogleCallback();
    let status = "disconnected";
    try {
      status = text((await this.env.commands.ws_status())?.status) || "disconnected";
    } catch {
      status = "disconnected";
    }
    this.emit({ type: "WEBSOCKET_STATUS", status });
  }

  // Ending: the timer, the subscriptions and a pending rebuild go; the
  // websocket is let go (its failure does not matter any more).
  end(): void {
    if (this.ended) return;
    this.ended = true;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    for (const stop of this.subscriptions.splice(0)) {
      try {
        stop();
      } catch {
        // already gone
      }
    }
    this.rebuild.cancel();
    this.env.commands.ws_disconnect().catch(() => {});
  }

  // The application layer attaches here; the first attach is told that the
  // bridge is ready.
  onMessage(listener: (message: BridgeMessage) => void): () => void {
    this.listeners.add(listener);
    if (!this.readyAnnounced) {
      this.readyAnnounced = true;
      listener({ type: "WORKER_READY", capabilities: HOST_CAPABILITIES });
    }
    return () => this.listeners.delete(listener);
  }

  // Handles one message; its reply goes to the listeners and is also the
  // resolved value. Unknown types are ignored (resolve with null).
  async postMessage(message: BridgeMessage): Promise<BridgeMessage | null> {
    const handler = this.handlers[message.type];
    if (!handler) return null;
    const ids = { messageId: message.messageId, originalMessageId: message.messageId };
    let reply: BridgeMessage;
    try {
      const data = await handler(message);
      reply = { type: replyType(message.type), ...ids, data };
    } catch (error) {
      reply = { type: errorType(message.type), ...ids, error: errorText(error) };
    }
    this.emit(reply);
    return reply;
  }

  // Convenience for callers that want a promise: resolves with the reply's
  // data, rejects with the error text of an error reply.
  async request<T = unknown>(type: string, fields: Record<string, unknown> = {}): Promise<T> {
    const reply = await this.postMessage({ ...fields, type, messageId: `req-${++this.nextId}` });
    if (!reply) throw new Error(`Unknown message ${type}`);
    if ("error" in reply) throw new Error(text(reply.error));
    return reply.data as T;
  }

  get hasCompletedPush(): boolean {
    return this.pushes.hasCompletedPush;
  }

  get rebuildPending(): boolean {
    return this.rebuild.pending;
  }

  get mergedSettings(): Record<string, unknown> {
    return { ...this.settings };
  }

  requestRebuild(): void {
    this.rebuild.request();
  }

  push(request: PushRequest): Promise<PushOutcome> {
    return this.pushes.push(request);
  }

  private emit(message: BridgeMessage): void {
    for (const listener of this.listeners) listener(message);
  }

  private log(message: string, error?: unknown): void {
    if (this.env.log) this.env.log(message, error);
    else console.warn(message, error);
  }

  // ---- Events ------------------------------------------------------------

  private onEvent(event: string, payload: unknown): void {
    const p = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
    switch (event) {
      case "websocket-status":
        this.emit({ type: "WEBSOCKET_STATUS", status: p.status });
        return;
      case "websocket-sync":
        this.onWebsocketSync(p);
        return;
      case "composer-mutation":
        this.emit({ type: "CHANGE_EVENTS", events: Array.isArray(payload) ? payload : [] });
        void this.pushReported({ allowSnapshot: false, announce: false, report: true });
        return;
      case "google-auth-callback":
        void this.takeGoogleCallback();
        return;
    }
  }

  private onWebsocketSync(p: Record<string, unknown>): void {
    const kind = p.kind;
    if (kind === "started" || kind === "complete") {
      this.websocketSyncRunning = kind === "started";
      this.emit({ type: "WEBSOCKET_SYNC_STATE", running: this.websocketSyncRunning });
      return;
    }
    const pushError = text(p.pushError);
    if (kind === "error") {
      if (pushError) this.emit({ type: "SYNC_ERROR", error: pushError });
      return;
    }
    if (Array.isArray(p.events) && p.events.length > 0) this.emit({ type: "CHANGE_EVENTS", events: p.events });
    if (Array.isArray(p.rejections)) {
      for (const raw of p.rejections) {
        const r = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
        this.emit({
          type: "MUTATION_REJECTED",
          message: text(r.message) || "That change could not be saved and was undone.",
          fileUploadIds: Array.isArray(r.fileUploadIds) ? r.fileUploadIds : [],
        });
      }
    }
    if (p.resetRequired === true)
      void this.pushReported({ mode: "reconnect", allowSnapshot: true, announce: true, report: true });
    if (pushError && !isAuthRequired(pushError)) this.emit({ type: "SYNC_ERROR", error: pushError });
  }

  private async pushReported(request: PushRequest): Promise<PushOutcome> {
    const outcome = await this.pushes.push(request);
    if (outcome.error && request.report && !isAuthRequired(outcome.error))
      this.emit({ type: "SYNC_ERROR", error: outcome.error });
    return outcome;
  }

  // ---- Sign-in -----------------------------------------------------------

  private async takeGoogleCallback(): Promise<void> {
    let answer: Record<string, unknown> | null;
    try {
      answer = (await this.env.commands.take_pending_google_auth_callback()) as Record<string, unknown> | null;
    } catch (error) {
      this.log("Reading the Google sign-in failed", error);
      return;
    }
    if (!answer) return;
    switch (answer.status) {
      case "success":
        this.completeSignIn(null, "/all");
        return;
      case "pending_2fa":
        this.emit({ type: "NAVIGATE", route: "/2fa-verify", challenge: "native-2fa-challenge" });
        return;
      case "signup_required":
        this.emit({ type: "NAVIGATE", route: "/signup", email: answer.email ?? "", name: answer.name ?? "" });
        return;
      default:
        this.emit({ type: "AUTH_ERROR", error: text(answer.message) || "Google authentication failed" });
    }
  }

  // After any completed sign-in: keep the session, make sure a client id is
  // held, and a moment later sync and open the library.
  private completeSignIn(sessionId: string | null, route: string): Promise<void> {
    const save = sessionId ? this.env.commands.save_session_token(sessionId) : Promise.resolve(null);
    return save.then(() => {
      if (!this.clientId) this.clientId = newClientId();
      setTimeout(() => {
        void this.smartSync(null).catch((error) => this.emit({ type: "SYNC_ERROR", error: errorText(error) }));
        this.emit({ type: "NAVIGATE", route });
      }, SIGN_IN_SYNC_DELAY_MS);
    });
  }

  private async afterSignInAnswer(answer: unknown, route = "/all"): Promise<unknown> {
    const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
    if (a.status === "success" && !a.requiresTwoFactor) {
      await this.completeSignIn(typeof a.sessionId === "string" && a.sessionId ? a.sessionId : null, route);
    }
    return answer;
  }

  // ---- Start-up loads and the smart sync ------------------------------------

  private async hydrate(): Promise<unknown> {
    const local = await loadLocalData(this.env.commands);
    this.rebuild.request();
    return local;
  }

  private async getUser(): Promise<unknown> {
    try {
      return await this.env.commands.get_current_user();
    } catch (error) {
      if (!isAuthRequired(errorText(error))) throw error;
      const manifest = await this.env.commands.get_read_manifest().catch(() => null);
      if (anyRecords(manifest)) return { user: null, offline: true };
      throw error;
    }
  }

  private async announceSnapshot(): Promise<void> {
    const snapshot = await loadWorkspaceSnapshot(this.env.commands);
    this.emit({ type: "WORKSPACE_SNAPSHOT", snapshot });
    const settings = await this.env.commands.list_user_settings().catch(() => null);
    if (settings) this.emit({ type: "USER_SETTINGS", settings });
    this.rebuild.request();
  }

  async smartSync(givenClientId: string | null): Promise<unknown> {
    const c = this.env.commands;
    const clientId = givenClientId || this.clientId || this.env.randomUuid();
    this.clientId = clientId;
    try {
      const manifest = await c.get_read_manifest();
      let outcome: PushOutcome;
      if (bookmarkCount(manifest) === 0 || !hasRevision(manifest)) {
        await c.refresh_read_snapshot();
        outcome = await this.pushes.push({ allowSnapshot: false, announce: false, report: true });
      } else {
        outcome = await this.pushes.push({ mode: "reconnect", allowSnapshot: true, announce: false, report: true });
      }
      if (outcome.error) throw new Error(outcome.error);
      const snapshot = await loadWorkspaceSnapshot(c);
      this.emit({ type: "WORKSPACE_SNAPSHOT", snapshot });
      const settings = await c.list_user_settings();
      this.emit({ type: "USER_SETTINGS", settings });
      this.rebuild.request();
      await c.ws_connect(clientId);
      c.fetch_latest_read_modes_cmd().catch(() => {});
      c.resume_pending_read_modes_cmd().catch(() => {});
      return { reason: "sync", snapshot };
    } catch (error) {
      const message = errorText(error);
      if (isAuthRequired(message) && !this.env.online()) {
        const manifest = await c.get_read_manifest().catch(() => null);
        if (anyRecords(manifest)) {
          c.resume_pending_read_modes_cmd().catch(() => {});
          return { reason: "offline-auth" };
        }
      }
      throw new Error(message);
    }
  }

  // The page became visible again (outside the sign-in routes).
  private async tabVisible(): Promise<unknown> {
    if (isSignInRoute(this.env.currentRoute())) return null;
    const c = this.env.commands;
    const outcome = await this.pushReported({ mode: "reconnect", allowSnapshot: true, announce: true, report: true });
    const status = await c.ws_status().catch(() => ({ status: "disconnected" }));
    if (status?.status === "disconnected" && this.clientId) await c.ws_connect(this.clientId);
    c.resume_pending_read_modes_cmd().catch(() => {});
    return outcome;
  }

  // ---- Changes -------------------------------------------------------------

  private serial<T>(job: () => Promise<T>): Promise<T> {
    return this.queue.run(job);
  }

  // A change followed by a push, when the answer says the change was made.
  private change<T>(send: () => Promise<T>, pushes: (answer: T) => boolean): Promise<T> {
    return this.serial(async () => {
      const answer = await send();
      if (pushes(answer)) void this.pushReported({ allowSnapshot: false, announce: false, report: true });
      return answer;
    });
  }

  private async flush(): Promise<{ successes: number; failures: number }> {
    const outcome = await this.pushes.push({ allowSnapshot: false, announce: false, report: true });
    if (outcome.error && !isAuthRequired(outcome.error))
      return { successes: outcome.successes, failures: Math.max(1, outcome.failures) };
    return { successes: outcome.successes, failures: outcome.error ? outcome.failures - 1 : outcome.failures };
  }

  private settingsUpdate(m: BridgeMessage): Promise<unknown> {
    const r = req(m);
    return this.serial(async () => {
      if (typeof r.key !== "string" || !r.key) throw new Error("Missing settings key in SETTINGS_SYNC_UPDATE payload");
      const data: Record<string, unknown> = { key: r.key, value: r.value };
      if (typeof r.updatedAt === "string") data.updatedAt = r.updatedAt;
      const answer = await this.env.commands.mutate({ object: "user_settings", operation: "update", data } as never);
      void this.pushReported({ allowSnapshot: false, announce: false, report: true });
      return answer;
    });
  }

  private logoutSequence(redirect: string): Promise<unknown> {
    return this.serial(async () => {
      const c = this.env.commands;
      await c.ws_disconnect().catch(() => {});
      try {
        await c.logout();
      } finally {
        this.clientId = null;
        this.pushes.reset();
      }
      return { redirect: redirect || "/login" };
    });
  }

  private async aiRefresh(m: BridgeMessage, reclassify: boolean): Promise<unknown> {
    const r = req(m);
    const c = this.env.commands;
    const request: Record<string, unknown> = reclassify
      ? { url: r.url, context: r.context }
      : { url: r.url, type: r.type, properties: r.properties, context: r.context };
    for (const key of Object.keys(request)) if (request[key] === undefined || request[key] === null) delete request[key];
    const answer = await c.refresh_ai_custom_properties(request as never);
    const fallback = reclassify ? "AI reclassify failed" : "AI refresh failed";
    if (!answer?.success || answer.data === undefined || answer.data === null)
      throw new Error(text(answer?.error) || fallback);
    const data = answer.data as Record<string, unknown>;
    const update: Record<string, unknown> = { _id: r.bookmarkId ?? r.id, customProperties: data.customProperties ?? data };
    if (reclassify) {
      if (typeof data.type !== "string" || !data.type) throw new Error("AI reclassify did not return a type");
      update.type = data.type;
    }
    await this.change(
      () => c.mutate({ object: "bookmarks", operation: "update", data: update, skipHistory: false } as never),
      () => true,
    );
    return answer;
  }

  private async readingFeatures(m: BridgeMessage): Promise<unknown> {
    const r = req(m);
    const request: Record<string, unknown> = { query: r.query, type: r.type };
    for (const key of ["translateTolanguage", "provider", "model"]) if (r[key] !== undefined) request[key] = r[key];
    const answer = await this.env.commands.get_ai_reading_features(request as never);
    if (!answer?.success) throw new Error(text(answer?.error) || "AI reading features failed");
    return answer;
  }

  private async suggestions(m: BridgeMessage): Promise<unknown> {
    const r = req(m);
    const id = text(r.bookmarkId ?? r.id);
    const query = text(r.query);
    if (!id && !query) throw new Error("bookmarkId or query is required");
    const c = this.env.commands;
    const suggestions = await c.suggest(id ? { id, query } : { query });
    const [recentCollections, recentTags] = await Promise.all([
      c.get_recent_assignments("collection_assigned", 2),
      c.get_recent_assignments("tag_assigned", 2),
    ]);
    return { suggestions, recentCollections, recentTags };
  }

  private buildHandlers(): Record<string, Handler> {
    const c = this.env.commands;
    const after = <T>(send: () => Promise<T>, pushes: (answer: T) => boolean = () => true) => this.change(send, pushes);
    const hasMutationId = (a: unknown) => !!(a as { mutationId?: unknown } | null)?.mutationId;
    const changeRequest = (m: BridgeMessage) => {
      const r = { ...req(m) } as Record<string, unknown>;
      delete r.type;
      delete r.messageId;
      return r;
    };
    const mutationRequest = (m: BridgeMessage) => {
      const r = changeRequest(m);
      return { ...r, operation: r.operation ?? "update", skipHistory: r.skipHistory ?? false };
    };
    return {
      INITIATE_EMAIL_AUTH: async (m) => c.initiate_email_login(text(req(m).email)),
      VERIFY_EMAIL_LOGIN: async (m) =>
        this.afterSignInAnswer(await c.verify_email_login(text(req(m).email), text(req(m).verificationToken ?? req(m).code))),
      VERIFY_TOTP: async (m) => this.afterSignInAnswer(await c.verify_totp(text(req(m).challenge), text(req(m).code))),
      RECOVER_TOTP: async (m) =>
        this.afterSignInAnswer(await c.recover_totp(text(req(m).challenge), text(req(m).backupCode))),
      SET_SESSION_TOKEN: async (m) => {
        const token = text(req(m).token).trim();
        if (!token) throw new Error("Missing session token");
        return c.save_session_token(token);
      },
      GET_USER: () => this.getUser(),
      HYDRATE_FROM_DB: () => this.hydrate(),
      SMART_SYNC: (m) => this.smartSync(text(req(m).clientId) || null),

      MUTATE: (m) => after(() => c.mutate(mutationRequest(m) as never)),
      MUTATE_BULK: (m) => after(() => c.mutate_bulk(mutationRequest(m) as never)),
      MUTATE_COMPOUND: (m) => after(() => c.mutate_compound(changeRequest(m) as never)),
      MUTATE_MOVE: (m) => after(() => c.mutate_move(changeRequest(m) as never), hasMutationId),
      MUTATE_CLEANUP: (m) => after(() => c.mutate_cleanup(changeRequest(m) as never), hasMutationId),
      MUTATE_LIFECYCLE: (m) => after(() => c.mutate_lifecycle(changeRequest(m) as never), hasMutationId),
      MUTATE_PERMANENT_DELETE: (m) => after(() => c.mutate_permanent_delete(changeRequest(m) as never)),
      HISTORY_ACTION: (m) =>
        after(
          () => c.history_action(req(m).action === "redo" ? "redo" : "undo"),
          (a) => a?.status === "success",
        ),
      FLUSH_OUTBOX: () => this.serial(() => this.flush()),
      CLEAR_OUTBOX: () => this.serial(() => c.clear_outbox()),
      SETTINGS_SYNC_UPDATE: (m) => this.settingsUpdate(m),

      CONNECT_WEBSOCKET: async (m) => {
        const id = text(req(m).clientId) || this.clientId || this.env.randomUuid();
        this.clientId = id;
        return c.ws_connect(id);
      },
      DISCONNECT_WEBSOCKET: () => c.ws_disconnect(),
      TAB_VISIBLE: () => this.tabVisible(),

      GET_READ_MODE: async (m) => {
        const r = req(m);
        return c.get_read_mode({ bookmarkId: text(r.bookmarkId), url: text(r.url) || null } as never);
      },
      GET_PERMANENT_COPY: async (m) => {
        const r = req(m);
        return c.get_permanent_copy({ bookmarkId: text(r.bookmarkId), operation: text(r.operation) || "view" } as never);
      },
      GET_UPLOAD_URL: async (m) => {
        const r = req(m);
        return c.get_upload_url({
          id: r.id,
          fileName: r.fileName,
          fileSize: r.fileSize ?? null,
          contentType: r.contentType ?? null,
          purpose: r.purpose ?? null,
        } as never);
      },
      UPLOAD_FILE_TO_STORAGE: async (m) => {
        const r = req(m);
        const file = r.file ?? r.bytes;
        if (!file) throw new Error("The selected file is no longer available.");
        const bytes = file instanceof Uint8Array ? file : new Uint8Array(await (file as Blob).arrayBuffer());
        return c.upload_file_to_storage(text(r.uploadUrl), bytes, text(r.contentType) || "application/octet-stream");
      },
      COMPLETE_FILE_UPLOAD: async (m) => {
        const r = req(m);
        return c.complete_file_upload({
          id: r.id,
          fileName: r.fileName,
          fileSize: typeof r.fileSize === "number" ? r.fileSize : 0,
          contentType: r.contentType,
        } as never);
      },
      CANCEL_FILE_UPLOAD: async (m) => c.cancel_file_upload({ id: text(req(m).id) }),
      GET_DOWNLOAD_URL: async (m) => c.get_download_url({ id: req(m).id, fileName: req(m).fileName } as never),
      DOWNLOAD_FILE: async (m) => {
        const a = await c.download_file({ url: text(req(m).url) });
        return { bytes: bytesOf(a?.bytesBase64), contentType: a?.contentType };
      },
      GET_FILE_PREVIEW: async (m) => {
        const r = req(m);
        const a = await c.get_file_preview({ id: r.id ?? null, fileName: r.fileName ?? null, key: r.key ?? null } as never);
        return { bytes: bytesOf(a?.bytesBase64), contentType: a?.contentType };
      },
      GET_BATCH_UPLOAD_URLS: async (m) => c.get_batch_upload_urls({ batch: (req(m).batch as never) ?? [] }),
      TRIGGER_BACKUP: () => c.trigger_backup(),
      DOWNLOAD_BACKUP: async (m) => c.download_backup({ key: text(req(m).key) }),

      REFRESH_AI_METADATA: (m) => this.aiRefresh(m, false),
      RECLASSIFY_AI_METADATA: (m) => this.aiRefresh(m, true),
      GET_AI_READING_FEATURES: (m) => this.readingFeatures(m),
      GET_SUGGESTIONS_FOR_BOOKMARK: (m) => this.suggestions(m),

      TRACK_EVENT: async (m) => {
        const r = req(m);
        return c.track_event({ type: text(r.eventType ?? r.kind ?? r.type), id: text(r.id), name: (r.name as string) ?? null, context: (r.context as never) ?? null });
      },
      GET_RECENT_DASHBOARDS: async (m) => c.get_recent_dashboards(typeof req(m).limit === "number" ? (req(m).limit as number) : null),
      GET_RECENT_ASSIGNMENTS: async (m) => {
        const r = req(m);
        const kind = r.assignmentType ?? r.eventType ?? r.kind;
        if (kind !== "tag_assigned" && kind !== "collection_assigned") throw new Error("Invalid assignment event type");
        return c.get_recent_assignments(kind, typeof r.limit === "number" ? r.limit : null);
      },
      GET_RECENT_SEARCHES: async (m) => c.get_recent_searches(typeof req(m).limit === "number" ? (req(m).limit as number) : null),
      GET_DATA: (m) => requestPage(c, req(m) as PageRequest),
      FETCH_OBJECTS: async (m) => {
        const r = req(m);
        const ids = Array.isArray(r.ids) ? (r.ids as string[]) : [];
        return fetchAll(c.fetch_objects, text(r.tableName) || "bookmarks", ids);
      },
      UPSERT_DASHBOARD_ORDER: async (m) => {
        const r = req(m);
        return c.upsert_dashboard_order({ dashboardId: text(r.dashboardId), bookmarkId: text(r.bookmarkId), sortOrder: Number(r.sortOrder) });
      },

      UPDATE_SETTINGS: async (m) => {
        const s = req(m).settings;
        if (s && typeof s === "object") Object.assign(this.settings, s);
        return null;
      },
      SETTINGS_IDB_WRITE: async () => null,
      SETTINGS_IDB_CLEAR: async () => null,
      SETTINGS_IDB_HYDRATE: () => c.list_user_settings(),

      LOGOUT: (m) => this.logoutSequence(text(req(m).redirect)),

      GET_GOOGLE_AUTH_URL: () => c.start_google_login(),
      GET_APPLE_AUTH_URL: async (m) => c.start_apple_login(text(req(m).authorizationUrl)),
      LOGIN_WITH_APPLE: async (m) => {
        const r = req(m);
        return this.afterSignInAnswer(
          await c.login_with_apple(text(r.identityToken), text(r.nonce), (r.name as string) ?? null),
        );
      },
      CREATE_NEW_USER: async (m) => {
        const r = req(m);
        return this.afterSignInAnswer(
          await c.create_new_user(text(r.email), text(r.name), (r.picture as string) ?? null),
          "/onboarding",
        );
      },
      GET_2FA_STATUS: () => c.get_2fa_status(),
      GENERATE_2FA: () => c.generate_2fa(),
      ENABLE_2FA: async (m) => c.enable_2fa(text(req(m).code)),
      DISABLE_2FA: async (m) => c.disable_2fa(text(req(m).code)),
      REGENERATE_2FA_BACKUP_CODES: async (m) => c.regenerate_2fa_backup_codes(text(req(m).code)),
      GET_SESSIONS: () => c.get_sessions(),
      LOGOUT_SESSIONS: async (m) => c.logout_sessions((req(m).sessions as string[]) ?? []),
      REVOKE_PERSONAL_ACCESS_TOKEN: async (m) => {
        const answer = (await c.revoke_personal_access_token(req(m).patId as string | number)) as Record<string, unknown>;
        if (answer && answer.status !== undefined && answer.status !== "success")
          throw new Error(text(answer.message) || "Failed to revoke personal access token");
        return answer;
      },

      IMPORT_CSV: async (m) => {
        const r = req(m);
        return c.import_csv({ importId: text(r.importId) || this.env.randomUuid(), files: await Promise.all(((Array.isArray(r.files) ? r.files : []) as ImportFile[]).map(encodeFile)) } as never);
      },
      IMPORT_AND_SYNC: async (m) => {
        const r = req(m);
        const result = await importWithSync(this.importDeps(), {
          importId: text(r.importId) || this.env.randomUuid(),
          files: (Array.isArray(r.files) ? r.files : []) as ImportFile[],
        });
        return result;
      },
      RETRY_IMPORT_REFRESH: () => retryImportRefresh(this.importDeps()),
      GET_PENDING_IMPORT_REFRESH: () => c.get_pending_import_refresh(),
      GET_IMPORT_TASK_STATUS: async (m) => c.get_import_task_status({ jobId: text(req(m).jobId) }),
      RETRY_IMPORT_TASKS: async (m) =>
        c.retry_import_tasks({ jobId: text(req(m).jobId), stages: (req(m).stages as string[]) ?? [] } as never),
      SET_PENDING_IMPORT_REFRESH: async (m) => c.set_pending_import_refresh({ data: (req(m).data as never) ?? null }),
    };
  }

  private importDeps() {
    return {
      commands: this.env.commands,
      online: () => this.env.online(),
      progress: (stage: ImportStage) => this.emit({ type: "IMPORT_PROGRESS", stage }),
      uploadArchive: this.env.uploadArchive,
      workspace: async () => {
        const snapshot = await loadWorkspaceSnapshot(this.env.commands);
        this.emit({ type: "WORKSPACE_SNAPSHOT", snapshot });
        const settings = await this.env.commands.list_user_settings().catch(() => null);
        if (settings) this.emit({ type: "USER_SETTINGS", settings });
      },
      requestRebuild: () => this.rebuild.request(),
    };
  }
}

export type { SyncMode };
