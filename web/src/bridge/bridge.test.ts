import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as commands from "../commands";
import { deferred, FakeHost, settle } from "../test/fake-host";
import { CommandBridge, type BridgeMessage } from "./bridge";
import { boundedPagination } from "./paging";

let host: FakeHost;
let bridge: CommandBridge;
let messages: BridgeMessage[];
let online = true;
let route = "/all";

function makeBridge(): CommandBridge {
  const b = new CommandBridge({
    commands,
    listen: (event, handler) => host.listen(event, handler),
    online: () => online,
    currentRoute: () => route,
    randomUuid: () => "uuid-1",
    log: () => {},
  });
  b.onMessage((m) => messages.push(m));
  return b;
}

const syncModes = () => host.callsOf("sync_mutations").map((a: any) => a.request.mode);

beforeEach(() => {
  vi.useFakeTimers();
  host = new FakeHost().install("main");
  messages = [];
  online = true;
  route = "/all";
  host.on("sync_mutations", () => ({ pushed: 0 }));
  host.on("get_data", () => ({ orderedIds: [], total: 0 }));
  host.on("fetch_objects", () => []);
  host.on("list_user_settings", () => []);
  host.on("get_read_manifest", () => ({ counts: { bookmarks: 3 }, revision: 7 }));
  bridge = makeBridge();
});

afterEach(() => {
  bridge.end();
  vi.useRealTimers();
});

describe("push rule", () => {
  it("collapses pushes asked for during a running one into exactly one more, in flush mode", async () => {
    const first = deferred<unknown>();
    let n = 0;
    host.on("sync_mutations", () => (++n === 1 ? first.promise : { pushed: 1 }));
    const a = bridge.push({ allowSnapshot: false, announce: false, report: true });
    const b = bridge.push({ allowSnapshot: false, announce: false, report: true });
    const c = bridge.push({ allowSnapshot: false, announce: false, report: true });
    await settle();
    expect(syncModes()).toEqual(["reconnect"]);
    first.resolve({ pushed: 2 });
    await Promise.all([a, b, c]);
    expect(syncModes()).toEqual(["reconnect", "flush"]);
    expect((await a).successes).toBe(3);
  });

  it("sends the page's first push in reconnect mode even from the timer, later ones in flush", async () => {
    await vi.advanceTimersByTimeAsync(0);
    bridge = makeBridge();
    await bridge.start();
    await vi.advanceTimersByTimeAsync(30_000);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(syncModes()).toEqual(["reconnect", "flush"]);
  });

  it("pushes again at once in flush mode while the host answers hasMore", async () => {
    let n = 0;
    host.on("sync_mutations", () => ({ pushed: 1, hasMore: ++n < 3 }));
    const outcome = await bridge.push({ allowSnapshot: false, announce: false, report: true });
    expect(syncModes()).toEqual(["reconnect", "flush", "flush"]);
    expect(outcome.successes).toBe(3);
  });

  it.each([
    ["timer push: no snapshot", false, ["sync_mutations", "sync_mutations"]],
    ["allowed: snapshot first", true, ["sync_mutations", "refresh_read_snapshot", "sync_mutations"]],
  ])("answers resetRequired (%s)", async (_name, allowSnapshot, expected) => {
    let n = 0;
    host.on("sync_mutations", () => (++n === 1 ? { resetRequired: true } : { pushed: 0 }));
    const outcome = await bridge.push({ allowSnapshot, announce: false, report: false });
    expect(host.names()).toEqual(expected);
    expect(syncModes()).toEqual(["reconnect", "flush"]);
    expect(outcome.fullBootstrap).toBe(allowSnapshot);
  });

  it("applies events, turns rejections into notices and reports push errors except AUTH_REQUIRED", async () => {
    host.on("sync_mutations", () => ({
      events: [{ id: "e1" }],
      rejections: [{ message: "Too big", fileUploadIds: ["u1"] }, {}],
      pushError: "HTTP 500",
    }));
    const outcome = await bridge.push({ allowSnapshot: false, announce: false, report: true });
    expect(outcome.failures).toBe(3);
    expect(messages.filter((m) => m.type !== "WORKER_READY")).toEqual([
      { type: "CHANGE_EVENTS", events: [{ id: "e1" }] },
      { type: "MUTATION_REJECTED", message: "Too big", fileUploadIds: ["u1"] },
      { type: "MUTATION_REJECTED", message: "That change could not be saved and was undone.", fileUploadIds: [] },
      { type: "SYNC_ERROR", error: "HTTP 500" },
    ]);
    messages.length = 0;
    host.on("sync_mutations", () => ({ pushError: "AUTH_REQUIRED: signed out" }));
    await bridge.push({ allowSnapshot: false, announce: false, report: true });
    expect(messages).toEqual([]);
  });

  it("pushes from a visible tab in reconnect mode, rebuilding the workspace after a reset, then reconnects the websocket", async () => {
    bridge.clientId = "ws-abc";
    await bridge.push({ allowSnapshot: false, announce: false, report: false });
    host.calls = [];
    let n = 0;
    host.on("sync_mutations", () => (++n === 1 ? { resetRequired: true } : {}));
    host.on("ws_status", () => ({ status: "disconnected" }));
    await bridge.postMessage({ type: "TAB_VISIBLE", messageId: 1 });
    const names = host.names();
    expect(syncModes()).toEqual(["reconnect", "flush"]);
    expect(names.slice(0, 3)).toEqual(["sync_mutations", "refresh_read_snapshot", "sync_mutations"]);
    expect(names).toContain("get_read_manifest");
    expect(names.indexOf("ws_status")).toBeGreaterThan(names.indexOf("get_read_manifest"));
    expect(host.callsOf("ws_connect")).toEqual([{ clientId: "ws-abc" }]);
    expect(messages.some((m) => m.type === "WORKSPACE_SNAPSHOT")).toBe(true);
    expect(bridge.rebuildPending).toBe(true);
  });

  it("does nothing for a visible tab on a sign-in route", async () => {
    route = "/login?redirect=%2Fall";
    await bridge.postMessage({ type: "TAB_VISIBLE", messageId: 1 });
    expect(host.names()).toEqual([]);
  });
});

describe("serialised changes", () => {
  it("holds a second change until the first settles, and sends it even when the first failed", async () => {
    const first = deferred<unknown>();
    let n = 0;
    host.on("mutate", () => (++n === 1 ? first.promise : { mutationId: "m2", events: [] }));
    const a = bridge.postMessage({ type: "MUTATE", messageId: "a", object: "bookmarks", data: { _id: "1" } });
    const b = bridge.postMessage({ type: "MUTATE", messageId: "b", object: "bookmarks", data: { _id: "2" } });
    await settle();
    expect(host.callsOf("mutate")).toHaveLength(1);
    first.reject("Record not found");
    expect(await a).toMatchObject({ type: "MUTATE_ERROR", messageId: "a", error: "Record not found" });
    expect(await b).toMatchObject({ type: "MUTATION_SUCCESS", messageId: "b", originalMessageId: "b" });
    expect(host.callsOf("mutate")).toEqual([
      { request: { object: "bookmarks", data: { _id: "1" }, operation: "update", skipHistory: false } },
      { request: { object: "bookmarks", data: { _id: "2" }, operation: "update", skipHistory: false } },
    ]);
    await settle();
    // Only the successful change is followed by a push.
    expect(host.callsOf("sync_mutations")).toHaveLength(1);
  });

  it.each([
    ["MUTATE_MOVE", "mutate_move", { mutationId: null }, false],
    ["MUTATE_MOVE", "mutate_move", { mutationId: "m" }, true],
    ["MUTATE_LIFECYCLE", "mutate_lifecycle", {}, false],
    ["MUTATE_CLEANUP", "mutate_cleanup", { mutationId: "m" }, true],
    ["MUTATE_PERMANENT_DELETE", "mutate_permanent_delete", { mutationId: null }, true],
    ["HISTORY_ACTION", "history_action", { status: "nothing_to_undo" }, false],
    ["HISTORY_ACTION", "history_action", { status: "success" }, true],
  ])("%s answered %j pushes: %s", async (type, command, answer, pushes) => {
    host.on(command, () => answer);
    await bridge.postMessage({ type, messageId: 1, object: "bookmarks", action: "undo" });
    await settle();
    expect(host.callsOf("sync_mutations").length).toBe(pushes ? 1 : 0);
  });

  it("refuses a settings change without a key and sends nothing", async () => {
    const reply = await bridge.postMessage({ type: "SETTINGS_SYNC_UPDATE", messageId: 1, value: "dark" });
    expect(reply).toMatchObject({ type: "SETTINGS_SYNC_UPDATE_ERROR", error: "Missing settings key in SETTINGS_SYNC_UPDATE payload" });
    expect(host.calls).toEqual([]);
    await bridge.postMessage({ type: "SETTINGS_SYNC_UPDATE", messageId: 2, key: "themeMode", value: "dark", updatedAt: "2026-01-01" });
    expect(host.callsOf("mutate")).toEqual([
      { request: { object: "user_settings", operation: "update", data: { key: "themeMode", value: "dark", updatedAt: "2026-01-01" } } },
    ]);
  });

  it("answers an explicit flush that failed only for want of a session like a success", async () => {
    host.on("sync_mutations", () => Promise.reject("AUTH_REQUIRED"));
    expect(await bridge.request("FLUSH_OUTBOX")).toEqual({ successes: 0, failures: 0 });
    host.on("sync_mutations", () => Promise.reject("network down"));
    expect(await bridge.request("FLUSH_OUTBOX")).toEqual({ successes: 0, failures: 1 });
  });
});

describe("logout", () => {
  it("disconnects, logs out and forgets the client id and push state, whatever the websocket answered", async () => {
    bridge.clientId = "ws-1";
    await bridge.push({ allowSnapshot: false, announce: false, report: false });
    host.calls = [];
    host.on("ws_disconnect", () => Promise.reject("not connected"));
    const reply = await bridge.postMessage({ type: "LOGOUT", messageId: 9, redirect: "/login?x=1" });
    expect(host.names()).toEqual(["ws_disconnect", "logout"]);
    expect(reply).toMatchObject({ type: "LOGOUT_COMPLETE", messageId: 9, data: { redirect: "/login?x=1" } });
    expect(bridge.clientId).toBeNull();
    await bridge.push({ allowSnapshot: false, announce: false, report: false });
    expect(syncModes()).toEqual(["reconnect"]);
  });

  it("answers LOGOUT_ERROR with the text when logout failed, and still forgets", async () => {
    bridge.clientId = "ws-1";
    host.on("logout", () => Promise.reject("server gone"));
    const reply = await bridge.postMessage({ type: "LOGOUT", messageId: 9 });
    expect(reply).toMatchObject({ type: "LOGOUT_ERROR", error: "server gone" });
    expect(bridge.clientId).toBeNull();
  });

  it("waits for a running change before logging out", async () => {
    const held = deferred<unknown>();
    host.on("mutate", () => held.promise);
    void bridge.postMessage({ type: "MUTATE", messageId: 1, object: "bookmarks" });
    const out = bridge.postMessage({ type: "LOGOUT", messageId: 2 });
    await settle();
    expect(host.names()).toEqual(["mutate"]);
    held.resolve({ mutationId: "m" });
    await out;
    expect(host.names().filter((n) => n !== "sync_mutations")).toEqual(["mutate", "ws_disconnect", "logout"]);
  });
});

describe("paged data requests", () => {
  it.each([
    [undefined, { page: 1, pageSize: 50 }],
    [{ page: 0, pageSize: 0 }, { page: 1, pageSize: 50 }],
    [{ page: -3, pageSize: 1000 }, { page: 1, pageSize: 200 }],
    [{ page: 4, pageSize: -5 }, { page: 4, pageSize: 1 }],
    [{ page: Number.NaN, pageSize: "20" }, { page: 1, pageSize: 50 }],
    [{ page: 2, pageSize: 30 }, { page: 2, pageSize: 30 }],
  ])("bounds %j to %j", (given, expected) => {
    expect(boundedPagination(given)).toEqual(expected);
  });

  it("sends get_data with defaults and rewrites a whole-day date filter into a range", async () => {
    await bridge.request("GET_DATA", {
      request: {
        search: "tea",
        paginationOptions: { page: 0, pageSize: 1000 },
        queryObject: { query: { operator: "and", filters: [{ field: "createdAt", condition: "is", value: "2024-02-28", fieldType: "date" }] } },
        includeFacets: "yes",
      },
    });
    expect(host.callsOf("get_data")).toEqual([
      {
        request: {
          tableName: "bookmarks",
          search: "tea",
          sortOptions: { field: "createdAt", direction: "desc" },
          paginationOptions: { page: 1, pageSize: 200 },
          queryObject: {
            query: {
              operator: "and",
              filters: [
                {
                  operator: "and",
                  filters: [
                    { field: "createdAt", condition: "onOrAfter", value: "2024-02-28", fieldType: "date" },
                    { field: "createdAt", condition: "before", value: "2024-02-29", fieldType: "date" },
                  ],
                },
              ],
            },
          },
        },
      },
    ]);
  });

  it("asks for one similar id more than the page and never answers the item itself", async () => {
    const ids = ["x", ...Array.from({ length: 50 }, (_, i) => `s${i}`)];
    host.on("similar", () => ids);
    const page = await bridge.request<{ orderedIds: string[]; total: number }>("GET_DATA", {
      request: { paginationOptions: { page: 1, pageSize: 50 }, queryObject: { query: { filters: [{ field: "similarImages", value: "x" }] } } },
    });
    expect(host.callsOf("similar")).toEqual([{ request: { id: "x", type: "image", limit: 51 } }]);
    expect(page.orderedIds).toHaveLength(50);
    expect(page.orderedIds).not.toContain("x");
    expect(page.total).toBe(50);
    host.on("similar", () => ids.slice(1).concat("s50"));
    const other = await bridge.request<{ orderedIds: string[] }>("GET_DATA", {
      request: { paginationOptions: { pageSize: 50 }, queryObject: { query: { filters: [{ field: "similarItems", value: "x" }] } } },
    });
    expect(other.orderedIds).toEqual(ids.slice(1));
    expect(host.callsOf("similar")[1]).toEqual({ request: { id: "x", type: "bookmark", limit: 51 } });
  });

  it("fetches records in slices of 500", async () => {
    const ids = Array.from({ length: 1201 }, (_, i) => `id${i}`);
    host.on("fetch_objects", (a) => a.request.ids.map((id: string) => ({ _id: id })));
    const records = await bridge.request<unknown[]>("FETCH_OBJECTS", { tableName: "tags", ids });
    expect(host.callsOf("fetch_objects").map((a: any) => a.request.ids.length)).toEqual([500, 500, 201]);
    expect(records).toHaveLength(1201);
  });
});

describe("search-index rebuild", () => {
  it("sends one rebuild, ten seconds after the last of several requests", async () => {
    bridge.requestRebuild();
    await vi.advanceTimersByTimeAsync(4_000);
    bridge.requestRebuild();
    await vi.advanceTimersByTimeAsync(4_000);
    bridge.requestRebuild();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(host.callsOf("rebuild_search_index")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.callsOf("rebuild_search_index")).toHaveLength(1);
  });

  it("is cancelled when the bridge ends", async () => {
    bridge.requestRebuild();
    bridge.end();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(host.names()).toEqual(["ws_disconnect"]);
  });
});

describe("start-up and smart sync", () => {
  it("subscribes the four events, reads the Google callback, then the websocket status", async () => {
    host.on("ws_status", () => Promise.reject("boom"));
    await bridge.start();
    expect(host.names()).toEqual(["take_pending_google_auth_callback", "ws_status"]);
    for (const e of ["websocket-status", "websocket-sync", "composer-mutation", "google-auth-callback"])
      expect(host.listenerCount(e)).toBe(1);
    expect(messages).toContainEqual({ type: "WEBSOCKET_STATUS", status: "disconnected" });
    bridge.end();
    expect(host.listenerCount("websocket-sync")).toBe(0);
  });

  it("announces readiness once, to the first listener", () => {
    const second: BridgeMessage[] = [];
    bridge.onMessage((m) => second.push(m));
    expect(messages.map((m) => m.type)).toEqual(["WORKER_READY"]);
    expect(second).toEqual([]);
  });

  it.each([
    ["an empty library starts from a fresh snapshot", { counts: { bookmarks: 0 }, revision: 5 }, true],
    ["a library never read starts from a fresh snapshot", { counts: { bookmarks: 9 }, revision: 0 }, true],
    ["a read library reconnects", { counts: { bookmarks: 9 }, revision: 5 }, false],
  ])("%s", async (_name, manifest, fresh) => {
    host.on("get_read_manifest", () => manifest);
    const result = await bridge.request("SMART_SYNC", { clientId: "ws-given" });
    const names = host.names();
    expect(names[0]).toBe("get_read_manifest");
    expect(names[1]).toBe(fresh ? "refresh_read_snapshot" : "sync_mutations");
    expect(syncModes()[0]).toBe("reconnect");
    expect(host.callsOf("ws_connect")).toEqual([{ clientId: "ws-given" }]);
    expect(names.indexOf("ws_connect")).toBeGreaterThan(names.indexOf("list_user_settings"));
    expect(names).toContain("fetch_latest_read_modes_cmd");
    expect(names).toContain("resume_pending_read_modes_cmd");
    expect(result).toMatchObject({ reason: "sync" });
    expect(bridge.rebuildPending).toBe(true);
  });

  it("completes offline from local data when the session is missing and the network is down", async () => {
    online = false;
    host.on("sync_mutations", () => Promise.reject("AUTH_REQUIRED"));
    expect(await bridge.request("SMART_SYNC")).toEqual({ reason: "offline-auth" });
    online = true;
    await expect(bridge.request("SMART_SYNC")).rejects.toThrow("AUTH_REQUIRED");
  });

  it("handles the Google callback by status", async () => {
    const cases: [unknown, BridgeMessage | null][] = [
      [null, null],
      [{ status: "pending_2fa" }, { type: "NAVIGATE", route: "/2fa-verify", challenge: "native-2fa-challenge" }],
      [{ status: "signup_required", email: "a@b.c", name: "A" }, { type: "NAVIGATE", route: "/signup", email: "a@b.c", name: "A" }],
      [{ status: "failed" }, { type: "AUTH_ERROR", error: "Google authentication failed" }],
      [{ status: "failed", message: "Denied" }, { type: "AUTH_ERROR", error: "Denied" }],
    ];
    await bridge.start();
    for (const [answer, expected] of cases) {
      messages.length = 0;
      host.on("take_pending_google_auth_callback", () => answer);
      host.emit("google-auth-callback", { ignored: true });
      await settle();
      expect(messages).toEqual(expected ? [expected] : []);
    }
  });

  it("after a sign-in keeps the session, takes a client id and 100 ms later syncs and opens the library", async () => {
    host.on("verify_totp", () => ({ status: "success", sessionId: "sess-1" }));
    await bridge.request("VERIFY_TOTP", { challenge: "c", code: "123456" });
    expect(host.callsOf("save_session_token")).toEqual([{ token: "sess-1" }]);
    expect(bridge.clientId).toMatch(/^ws-[0-9a-z]{1,9}$/);
    expect(host.callsOf("get_read_manifest")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(messages).toContainEqual({ type: "NAVIGATE", route: "/all" });
    expect(host.callsOf("ws_connect")).toEqual([{ clientId: bridge.clientId }]);
  });

  it("starts a reported push after a composer's change, and a reconnect after a websocket reset", async () => {
    await bridge.start();
    host.calls = [];
    host.emit("composer-mutation", [{ id: "n1" }]);
    await settle();
    expect(messages).toContainEqual({ type: "CHANGE_EVENTS", events: [{ id: "n1" }] });
    expect(syncModes()).toEqual(["reconnect"]);
    host.emit("websocket-sync", { kind: "delta", resetRequired: true, events: [] });
    await settle(60);
    expect(syncModes()).toEqual(["reconnect", "reconnect"]);
  });
});

describe("refusals before calling", () => {
  it.each([
    ["SET_SESSION_TOKEN", { token: "   " }, "Missing session token"],
    ["GET_SUGGESTIONS_FOR_BOOKMARK", {}, "bookmarkId or query is required"],
    ["GET_RECENT_ASSIGNMENTS", { assignmentType: "liked" }, "Invalid assignment event type"],
    ["UPLOAD_FILE_TO_STORAGE", { uploadUrl: "https://x" }, "The selected file is no longer available."],
  ])("%s", async (type, fields, error) => {
    await expect(bridge.request(type, fields)).rejects.toThrow(error);
    expect(host.calls).toEqual([]);
  });

  it("refuses a failed token revocation with its message", async () => {
    host.on("revoke_personal_access_token", () => ({ status: "error" }));
    await expect(bridge.request("REVOKE_PERSONAL_ACCESS_TOKEN", { patId: 7 })).rejects.toThrow(
      "Failed to revoke personal access token",
    );
    expect(host.callsOf("revoke_personal_access_token")).toEqual([{ patId: 7 }]);
  });

  it("ignores unknown messages", async () => {
    expect(await bridge.postMessage({ type: "NOPE", messageId: 1 })).toBeNull();
  });
});

describe("import with sync", () => {
  const file = (name: string, text = "a,b\n1,2\n", type = "text/csv") => ({ name, contentType: type, bytes: new TextEncoder().encode(text) });
  const run = (files: unknown[]) => bridge.request("IMPORT_AND_SYNC", { request: { files } });

  it.each([
    ["offline", false, [file("a.csv")], "Imports require an internet connection."],
    ["a ZIP among others", true, [file("a.zip", "", "application/zip"), file("b.csv")], "A ZIP archive must be imported by itself. Remove the other files and try again."],
    ["no file", true, [], "Choose at least one file to import."],
  ])("refuses %s before sending anything", async (_what, isOnline, files, text) => {
    online = isOnline as boolean;
    await expect(run(files)).rejects.toThrow(text as string);
    expect(host.names()).toEqual([]);
  });

  it("stops when changes are still pending after the reconnect push", async () => {
    host.on("sync_mutations", () => ({ pushed: 0, pending: 2 }));
    await expect(run([file("a.csv")])).rejects.toThrow("Your pending changes could not be saved yet. Reconnect and retry the import.");
    expect(host.callsOf("import_csv")).toEqual([]);
  });

  it("pushes, sends the files as Base64, refreshes after a full import and announces each step", async () => {
    host.on("import_csv", () => ({ status: "completed", jobId: "j1", sync: { mode: "full" } }));
    host.on("refresh_read_snapshot", () => null);
    host.on("set_pending_import_refresh", () => null);
    const answer = await run([file("a.csv", "x,y")]);
    expect(answer).toEqual({ status: "completed", jobId: "j1", sync: { mode: "full" } });
    expect(host.callsOf("sync_mutations")).toEqual([{ request: { mode: "reconnect" } }]);
    expect(host.callsOf("import_csv")).toEqual([
      { request: { importId: "uuid-1", files: [{ name: "a.csv", contentType: "text/csv", bytesBase64: btoa("x,y") }] } },
    ]);
    const order = host.names().filter((n) => ["import_csv", "set_pending_import_refresh", "refresh_read_snapshot", "get_read_manifest"].includes(n));
    expect(order).toEqual(["import_csv", "set_pending_import_refresh", "refresh_read_snapshot", "set_pending_import_refresh", "get_read_manifest"]);
    expect(messages.filter((m) => m.type === "IMPORT_PROGRESS").map((m) => m.stage)).toEqual([
      "saving-changes",
      "sending-files",
      "refreshing-library",
      "updating-workspace",
    ]);
  });

  it("leaves the snapshot alone while the service is still parsing", async () => {
    host.on("import_csv", () => ({ status: "parsing", jobId: "j1", sync: { mode: "full" } }));
    await run([file("a.csv")]);
    expect(host.callsOf("refresh_read_snapshot")).toEqual([]);
    expect(host.callsOf("set_pending_import_refresh")).toEqual([{ request: { data: null } }]);
  });
});
