// The main application's state: the command bridge, the router, the signed-in
// user, the sync status and pending changes, the collections and tags of the
// sidebar, and the notices the screens show. Screens read the signals and
// call the methods here; nothing here touches the DOM.
// Single-threaded (the page's script thread).

import { batch, signal } from "@preact/signals";
import { CommandBridge, type BridgeMessage } from "../../bridge";
import type { ImportStage } from "../../bridge/import";
import type { Commands } from "../../bridge/workspace";
import { errorText } from "../../ipc";
import { afterSignIn, isSignInPath, parseRoute } from "./routes";
import { Router, type RouterHost } from "./router";

export interface LibraryRecord {
  _id: string;
  [key: string]: unknown;
}

export interface Notice {
  id: number;
  text: string;
  tone: "error" | "info";
}

export interface AppEnv {
  commands: Commands;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  online(): boolean;
  randomUuid(): string;
  address?: ConstructorParameters<typeof Router>[1];
  log?(message: string, error?: unknown): void;
}

const CLIENT_ID_KEY = "tavrenlok.wsClientId";

export class MainApp {
  readonly router: Router;
  readonly bridge: CommandBridge;

  readonly user = signal<Record<string, unknown> | null>(null);
  readonly userLoaded = signal(false);
  readonly wsStatus = signal("disconnected");
  readonly syncRunning = signal(false);
  readonly pending = signal<number | null>(null);
  readonly snapshotLoading = signal(false);
  // Records written so far by the running snapshot download, from the
  // host's progress events; null when none runs.
  readonly downloadedRecords = signal<number | null>(null);
  readonly collections = signal<LibraryRecord[]>([]);
  readonly tags = signal<LibraryRecord[]>([]);
  readonly facets = signal<Record<string, Record<string, number>>>({});
  readonly notices = signal<Notice[]>([]);
  readonly authError = signal<string | null>(null);
  // Bumped after every change the list should show (local or from sync).
  readonly dataVersion = signal(0);
  // Two-factor and sign-up details handed between the sign-in screens.
  readonly signupPrefill = signal<{ email: string; name: string; picture: string | null }>({
    email: "",
    name: "",
    picture: null,
  });

  private nextNotice = 0;
  private started = false;
  private readonly importStageListeners = new Set<(stage: ImportStage) => void>();
  private stopProgress: () => void = () => {};
  private readonly listenEvent: AppEnv["listen"];

  constructor(env: AppEnv) {
    const c = env.commands;
    const commands: Commands = {
      ...c,
      sync_mutations: async (request) => {
        this.syncRunning.value = true;
        try {
          const answer = await c.sync_mutations(request);
          if (typeof answer?.pending === "number") this.pending.value = answer.pending;
          return answer;
        } finally {
          this.syncRunning.value = false;
        }
      },
      refresh_read_snapshot: async () => {
        batch(() => {
          this.snapshotLoading.value = true;
          this.downloadedRecords.value = 0;
        });
        try {
          return await c.refresh_read_snapshot();
        } finally {
          batch(() => {
            this.snapshotLoading.value = false;
            this.downloadedRecords.value = null;
          });
        }
      },
    };
    const routerHost: RouterHost = {
      listen: env.listen,
      takePendingPreview: () => c.take_pending_preview_deep_link() as Promise<{ entityId?: unknown } | null>,
      takePendingRoute: () => c.take_pending_app_route() as Promise<{ route?: unknown } | null>,
      log: env.log,
    };
    this.listenEvent = env.listen;
    this.router = new Router(routerHost, env.address);
    this.bridge = new CommandBridge({
      commands,
      listen: env.listen,
      online: env.online,
      currentRoute: () => this.router.current.value,
      randomUuid: env.randomUuid,
      log: env.log,
    });
  }

  // Start-up in the bridge's order: the bridge itself, the router, then the
  // local data and (outside the sign-in routes) the user and the smart sync.
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    this.bridge.onMessage((m) => this.onBridgeMessage(m));
    // Long downloads show how far they got.
    try {
      this.stopProgress = this.listenEvent("cloud-read-progress", (payload) => {
        const imported = (payload as { imported?: unknown } | null)?.imported;
        if (typeof imported === "number" && this.snapshotLoading.value) this.downloadedRecords.value = imported;
      });
    } catch (error) {
      console.warn("Listening for download progress failed", error);
    }
    await this.bridge.start();
    await this.router.start();
    await this.hydrate();
    if (!isSignInPath(this.router.route.path)) {
      await this.loadFacets();
      await this.loadUserAndSync();
    }
  }

  stop(): void {
    this.stopProgress();
    this.router.stop();
    this.bridge.end();
  }

  private async hydrate(): Promise<void> {
    try {
      const local = (await this.bridge.request("HYDRATE_FROM_DB")) as {
        collections: LibraryRecord[];
        tags: LibraryRecord[];
      };
      batch(() => {
        this.collections.value = local.collections ?? [];
        this.tags.value = local.tags ?? [];
      });
    } catch (error) {
      this.fail(error);
    }
  }

  private async loadUserAndSync(): Promise<void> {
    try {
      const answer = (await this.bridge.request("GET_USER")) as Record<string, unknown> | null;
      this.user.value = userOf(answer);
    } catch (error) {
      this.userLoaded.value = true;
      this.fail(error);
      return;
    }
    this.userLoaded.value = true;
    try {
      await this.bridge.request("SMART_SYNC", { clientId: this.storedClientId() });
    } catch (error) {
      this.fail(error);
    }
  }

  private storedClientId(): string | null {
    try {
      return sessionStorage.getItem(CLIENT_ID_KEY);
    } catch {
      return null;
    }
  }

  // Every failed command comes here: "AUTH_REQUIRED" moves to the sign-in
  // page, any other text is shown as it is.
  fail(error: unknown): string {
    const text = errorText(error);
    if (text.includes("AUTH_REQUIRED")) {
      this.signedOut();
      this.router.authRequired();
      return text;
    }
    this.notify(text, "error");
    return text;
  }

  notify(text: string, tone: Notice["tone"] = "info"): void {
    const notice = { id: ++this.nextNotice, text, tone };
    this.notices.value = [...this.notices.value.slice(-3), notice];
    // Errors stay longer: they may need reading twice.
    setTimeout(() => this.dismiss(notice.id), tone === "error" ? 9000 : 3500);
  }

  dismiss(id: number): void {
    this.notices.value = this.notices.value.filter((n) => n.id !== id);
  }

  private signedOut(): void {
    batch(() => {
      this.user.value = null;
      this.collections.value = [];
      this.tags.value = [];
      this.facets.value = {};
      this.pending.value = null;
      this.dataVersion.value++;
    });
  }

  private onBridgeMessage(m: BridgeMessage): void {
    switch (m.type) {
      case "WEBSOCKET_STATUS":
        if (typeof m.status === "string") this.wsStatus.value = m.status;
        return;
      case "WEBSOCKET_SYNC_STATE":
        this.syncRunning.value = m.running === true;
        return;
      case "CHANGE_EVENTS":
        if (Array.isArray(m.events) && m.events.length > 0) this.changed();
        return;
      case "MUTATION_REJECTED":
        this.notify(String(m.message ?? ""), "error");
        this.changed();
        return;
      case "SYNC_ERROR":
        this.fail(m.error);
        return;
      case "AUTH_ERROR":
        this.authError.value = String(m.error ?? "");
        if (!isSignInPath(this.router.route.path)) this.router.navigate("/login");
        return;
      case "WORKSPACE_SNAPSHOT": {
        const s = (m.snapshot ?? {}) as { collections?: LibraryRecord[]; tags?: LibraryRecord[]; facets?: unknown };
        batch(() => {
          this.collections.value = s.collections ?? this.collections.value;
          this.tags.value = s.tags ?? this.tags.value;
          this.dataVersion.value++;
        });
        return;
      }
      case "NAVIGATE":
        this.onNavigate(m);
        return;
      case "IMPORT_PROGRESS":
        for (const listener of this.importStageListeners) listener(m.stage as ImportStage);
        return;
    }
  }

  private onNavigate(m: BridgeMessage): void {
    const route = String(m.route ?? "");
    if (route === "/2fa-verify" && typeof m.challenge === "string") {
      try {
        sessionStorage.setItem("tavrenlok.twoFactorChallenge", m.challenge);
      } catch {
        // kept only in the address then
      }
      this.router.navigate(`/2fa-verify#token=${encodeURIComponent(m.challenge)}`);
      return;
    }
    if (route === "/signup") {
      this.signupPrefill.value = { email: String(m.email ?? ""), name: String(m.name ?? ""), picture: null };
      this.router.navigate("/signup");
      return;
    }
    // A completed sign-in: continue where the sign-in page was asked to.
    const current = this.router.current.value;
    const target = route === "/all" && isSignInPath(parseRoute(current).path) ? afterSignIn(current) : route;
    if (route === "/all" || route === "/onboarding") void this.afterSignedIn();
    this.router.navigate(target);
  }

  private async afterSignedIn(): Promise<void> {
    this.authError.value = null;
    try {
      if (this.bridge.clientId) sessionStorage.setItem(CLIENT_ID_KEY, this.bridge.clientId);
    } catch {
      // not kept across reloads
    }
    try {
      const answer = (await this.bridge.request("GET_USER")) as Record<string, unknown> | null;
      this.user.value = userOf(answer);
      this.userLoaded.value = true;
    } catch (error) {
      this.fail(error);
    }
    await this.reloadSidebar();
  }

  // The steps of a running import, for the screen that started it.
  onImportStage(listener: (stage: ImportStage) => void): () => void {
    this.importStageListeners.add(listener);
    return () => this.importStageListeners.delete(listener);
  }

  // One change through the bridge; the lists read again after it.
  async change(type: string, request: Record<string, unknown>): Promise<unknown> {
    try {
      const answer = await this.bridge.request(type, { request });
      this.changed();
      return answer;
    } catch (error) {
      if (errorText(error).includes("AUTH_REQUIRED")) this.fail(error);
      throw error;
    }
  }

  // A change through a command this host may not have yet: the plain
  // record change that does the same is sent instead when the host answers
  // that it does not know the command.
  async changeWithFallback(
    type: string,
    request: Record<string, unknown>,
    fallback: { type: string; request: Record<string, unknown> },
  ): Promise<unknown> {
    try {
      return await this.change(type, request);
    } catch (error) {
      if (!/^Command \w+ not found$/.test(errorText(error))) throw error;
      return this.change(fallback.type, fallback.request);
    }
  }

  // Undo or redo the last change the host keeps in its history.
  async history(action: "undo" | "redo"): Promise<void> {
    try {
      const answer = (await this.bridge.request("HISTORY_ACTION", { request: { action } })) as {
        status?: string;
        error?: string | null;
      };
      if (answer?.status === "success") {
        this.changed();
        this.notify(action === "undo" ? "Undone" : "Redone");
      } else {
        this.notify(answer?.error || (action === "undo" ? "Nothing to undo" : "Nothing to redo"));
      }
    } catch (error) {
      this.fail(error);
    }
  }

  // Something in the library changed: lists and counts read again.
  changed(): void {
    this.dataVersion.value++;
  }

  async reloadSidebar(): Promise<void> {
    await this.hydrate();
    await this.loadFacets();
  }

  // The whole library's counts for the sidebar (kinds, types, collections, tags).
  async loadFacets(): Promise<void> {
    try {
      const page = (await this.bridge.request("GET_DATA", {
        request: {
          tableName: "bookmarks",
          paginationOptions: { page: 1, pageSize: 1 },
          includeFacets: true,
          includeIds: false,
          facetFields: ["tags", "type", "objectType", "parent"],
          queryContext: { dashboard: "all" },
        },
      })) as { facets?: Record<string, Record<string, number>> };
      this.facets.value = page?.facets ?? {};
    } catch (error) {
      this.fail(error);
    }
  }

  async signOut(): Promise<void> {
    try {
      await this.bridge.request("LOGOUT", { redirect: "/login" });
    } catch (error) {
      this.notify(errorText(error), "error");
      return;
    }
    try {
      sessionStorage.removeItem(CLIENT_ID_KEY);
    } catch {
      // nothing kept
    }
    this.signedOut();
    this.userLoaded.value = false;
    this.router.navigate("/login");
  }
}

// get_current_user answers the user record, sometimes wrapped in `user` or
// `data`; the offline answer carries `user: null`.
export function userOf(answer: Record<string, unknown> | null | undefined): Record<string, unknown> | null {
  if (!answer || typeof answer !== "object") return null;
  for (const key of ["user", "data", "profile"]) {
    const inner = answer[key];
    if (inner && typeof inner === "object" && !Array.isArray(inner)) {
      const nested = userOf(inner as Record<string, unknown>);
      if (nested) return nested;
    }
  }
  if (typeof answer.email === "string" || typeof answer._id === "string" || typeof answer.name === "string")
    return answer;
  return null;
}
