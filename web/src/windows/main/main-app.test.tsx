import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as commands from "../../commands";
import { listen } from "../../ipc";
import { FakeHost, settle } from "../../test/fake-host";
import { MainApp } from "./app";
import { ListModel, PAGE_SIZE, REUSED_RECORDS, buildListRequest, type ListQuery } from "./list-model";
import { MainView, historyKey } from "./view";

function memoryAddress(start: string) {
  let current = start;
  return { read: () => current, write: (route: string) => void (current = route) };
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until(check: () => boolean, what: string, ms = 2000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await wait(10);
  }
}

function type(selector: string, value: string) {
  const el = document.querySelector(selector) as HTMLInputElement;
  if (!el) throw new Error(`no ${selector}`);
  el.value = value;
  el.dispatchEvent(new Event("input", { bubbles: true }));
}

function submit(selector: string) {
  const form = document.querySelector(selector) as HTMLFormElement;
  if (!form) throw new Error(`no ${selector}`);
  form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
}

function emptyLibrary(host: FakeHost) {
  host
    .on("get_read_manifest", () => ({ counts: {}, revision: "" }))
    .on("list_user_settings", () => [])
    .on("get_data", () => ({ orderedIds: [], total: 0, facets: {} }))
    .on("fetch_objects", () => [])
    .on("ws_status", () => ({ status: "disconnected" }))
    .on("sync_mutations", () => ({ events: [], rejections: [], pushed: 0, pending: 0 }));
}

describe("main application", () => {
  let host: FakeHost;
  let root: HTMLElement;
  let app: MainApp | null = null;

  beforeEach(() => {
    host = new FakeHost().install("main");
    emptyLibrary(host);
    root = document.createElement("div");
    document.body.append(root);
    sessionStorage.clear();
  });

  afterEach(() => {
    app?.stop();
    app = null;
    render(null, root);
    root.remove();
  });

  function start(route: string) {
    app = new MainApp({
      commands,
      listen,
      online: () => true,
      randomUuid: () => "uuid-1",
      address: memoryAddress(route),
      log: () => {},
    });
    render(<MainView app={app} updater={null} />, root);
    return app;
  }

  it("AUTH_REQUIRED while loading the user moves to the sign-in page with the way back", async () => {
    host.on("get_current_user", () => Promise.reject("AUTH_REQUIRED"));
    const a = start("/all?preview=b1");
    await a.start();
    await settle();
    expect(a.router.current.value).toBe("/login?redirect=%2Fall%3Fpreview%3Db1");
    expect(host.names()).not.toContain("sync_mutations");
    await until(() => !!document.querySelector("#login-email-form"), "the sign-in form");
  });

  it("signs in by e-mail code and second factor, then opens the library", async () => {
    host
      .on("initiate_email_login", () => ({ status: "success", message: "Verification code sent" }))
      .on("verify_email_login", () => ({
        status: "pending_2fa",
        requiresTwoFactor: true,
        tempToken: "native-2fa-challenge",
        message: null,
      }))
      .on("verify_totp", ({ code }) =>
        code === "111111" ? { status: "success", sessionId: "sess-1" } : Promise.reject("Invalid code"),
      )
      .on("get_current_user", () => ({ status: "success", data: { _id: "u1", email: "ann@example.org", name: "Ann" } }));
    const a = start("/login?redirect=%2Ftag%2Ft1");
    await a.start();
    expect(host.names()).not.toContain("get_current_user");

    type("#login-email", "ann@example.org");
    submit("#login-email-form");
    await until(() => !!document.querySelector("#login-code"), "the code field");
    expect(host.callsOf("initiate_email_login")).toEqual([{ email: "ann@example.org" }]);

    type("#login-code", " 123456 ");
    submit("#login-code-form");
    await until(() => a.router.route.path === "/2fa-verify", "the second-factor page");
    expect(host.callsOf("verify_email_login")).toEqual([{ email: "ann@example.org", verificationToken: "123456" }]);
    expect(a.router.route.fragment.get("token")).toBe("native-2fa-challenge");

    await until(() => !!document.querySelector("#twofactor-form"), "the second-factor form");
    type("#twofactor-code", "000000");
    submit("#twofactor-form");
    await until(() => !!document.querySelector("#signin-error"), "the error");
    expect(document.querySelector("#signin-error")!.textContent).toBe("Invalid code");
    // What was typed stays.
    expect((document.querySelector("#twofactor-code") as HTMLInputElement).value).toBe("000000");

    type("#twofactor-code", "111111");
    submit("#twofactor-form");
    await until(() => a.router.current.value === "/tag/t1", "the library");
    expect(host.callsOf("verify_totp")).toEqual([
      { challenge: "native-2fa-challenge", code: "000000" },
      { challenge: "native-2fa-challenge", code: "111111" },
    ]);
    expect(host.callsOf("save_session_token")).toEqual([{ token: "sess-1" }]);
    await until(() => a.user.value?.email === "ann@example.org", "the user");
  });

  it("a backup code goes to recover_totp with the challenge kept in session storage", async () => {
    sessionStorage.setItem("tavrenlok.twoFactorChallenge", "kept-challenge");
    host.on("recover_totp", () => ({ status: "success", sessionId: "s2" }));
    const a = start("/2fa-verify");
    await a.start();
    await until(() => !!document.querySelector("#twofactor-toggle"), "the form");
    (document.querySelector("#twofactor-toggle") as HTMLButtonElement).click();
    await settle();
    type("#twofactor-code", "abcd-efgh");
    submit("#twofactor-form");
    await until(() => host.callsOf("recover_totp").length === 1, "recover_totp");
    expect(host.callsOf("recover_totp")).toEqual([{ challenge: "kept-challenge", backupCode: "abcd-efgh" }]);
  });

  it("sign-up needs an e-mail and a name", async () => {
    const a = start("/signup?email=ann%40example.org");
    host.on("create_new_user", () => ({ status: "success", data: {} }));
    await a.start();
    await until(() => !!document.querySelector("#signup-form"), "the form");
    expect((document.querySelector("#signup-email") as HTMLInputElement).value).toBe("ann@example.org");
    submit("#signup-form");
    await until(() => !!document.querySelector("#signin-error"), "the error");
    expect(document.querySelector("#signin-error")!.textContent).toBe("Email and name are required");
    expect(host.callsOf("create_new_user")).toEqual([]);
    type("#signup-name", "Ann");
    submit("#signup-form");
    await until(() => a.router.current.value === "/onboarding", "onboarding");
    expect(host.callsOf("create_new_user")).toEqual([{ email: "ann@example.org", name: "Ann", picture: null }]);
  });

  it("a Google sign-in that needs a second factor opens the page with the native challenge", async () => {
    host.on("take_pending_google_auth_callback", () => ({ status: "pending_2fa" }));
    const a = start("/login");
    await a.start();
    await until(() => a.router.route.path === "/2fa-verify", "the second-factor page");
    expect(a.router.route.fragment.get("token")).toBe("native-2fa-challenge");
  });

  it("a failed Google sign-in shows its text on the sign-in page", async () => {
    host.on("take_pending_google_auth_callback", () => ({ status: "error" }));
    const a = start("/login");
    await a.start();
    await until(() => !!document.querySelector("#signin-error"), "the error");
    expect(document.querySelector("#signin-error")!.textContent).toBe("Google authentication failed");
  });

  it("a chosen filter's get_data is sent in the click's own task, before the screen draws it", async () => {
    host.on("get_data", (a) => {
      const typed = a.request.queryObject?.query.filters.some((f: { field: string }) => f.field === "type");
      return { orderedIds: [typed ? "n1" : "b1"], total: 1, facets: { type: { note: 1, article: 1 } } };
    });
    host.on("fetch_objects", (a) => a.request.ids.map((_id: string) => ({ _id, title: `title ${_id}` })));
    const a = start("/all");
    await a.start();
    await until(() => !!document.querySelector('.row[data-id="b1"]'), "the first page");
    const select = document.querySelector("#filter-type") as HTMLSelectElement;
    const sent = host.callsOf("get_data").length;
    select.value = "note";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    const calls = host.callsOf("get_data") as { request: { queryObject?: unknown } }[];
    expect(calls).toHaveLength(sent + 1);
    expect(JSON.stringify(calls[sent]!.request.queryObject)).toContain('"value":"note"');
    await until(() => !!document.querySelector('.row[data-id="n1"]'), "the filtered page");
    expect(document.querySelector('.row[data-id="n1"] .row-title')!.textContent).toBe("title n1");
    select.value = "";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await until(() => !!document.querySelector('.row[data-id="b1"]'), "the whole library again");
    expect(document.querySelector('.row[data-id="b1"] .row-title')!.textContent).toBe("title b1");
  });

  it("sign out disconnects, logs out and returns to /login with the library gone", async () => {
    host.on("get_current_user", () => ({ _id: "u1", email: "ann@example.org" }));
    const a = start("/all");
    await a.start();
    a.tags.value = [{ _id: "t1", name: "x" }];
    await a.signOut();
    expect(a.router.current.value).toBe("/login");
    expect(a.tags.value).toEqual([]);
    expect(a.user.value).toBeNull();
    const names = host.names();
    expect(names.lastIndexOf("ws_disconnect")).toBeLessThan(names.lastIndexOf("logout"));
  });

  it("the account menu opens the import screen; a snapshot download shows the host's item count", async () => {
    host.on("get_current_user", () => ({ _id: "u1", email: "ann@example.org" }));
    host.on("get_pending_import_refresh", () => null);
    const a = start("/all");
    await a.start();
    let finish: () => void = () => {};
    host.on("refresh_read_snapshot", () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    (document.querySelector("#account-button") as HTMLButtonElement).click();
    await settle();
    (document.querySelector("#menu-import") as HTMLButtonElement).click();
    await until(() => !!document.querySelector("#import-files"), "the import screen");
    expect(a.router.current.value).toBe("/import");
    await until(() => host.names().includes("get_pending_import_refresh"), "the owed-refresh check");

    const download = a.bridge.request("RETRY_IMPORT_REFRESH");
    await until(() => !!document.querySelector("#snapshot-progress"), "the download bar");
    host.emit("cloud-read-progress", { imported: 1200 });
    await settle();
    expect(document.querySelector("#snapshot-progress")!.textContent).toContain((1200).toLocaleString());
    finish();
    await download;
    await settle();
    expect(document.querySelector("#snapshot-progress")).toBeNull();
  });
});

describe("library list", () => {
  it("loads only the pages of the rows in sight", async () => {
    const total = 100_000;
    const requests: Record<string, unknown>[] = [];
    const data = {
      async request<T>(type: string, fields?: Record<string, unknown>): Promise<T> {
        const r = fields!.request as Record<string, unknown>;
        if (type === "GET_DATA") {
          requests.push(r);
          const { page, pageSize } = r.paginationOptions as { page: number; pageSize: number };
          const ids = Array.from({ length: pageSize }, (_, i) => `b${(page - 1) * pageSize + i}`);
          return { orderedIds: ids, total, facets: r.includeFacets ? { tags: { t1: 3 } } : {} } as T;
        }
        return (r.ids as string[]).map((_id) => ({ _id, title: _id })) as T;
      },
    };
    const model = new ListModel(data);
    const query = { scope: { kind: "all" as const }, search: "", type: null, tag: null, kind: null, sort: 0 };
    await model.load(query, []);
    expect(model.total.value).toBe(total);
    expect(model.facets.value).toEqual({ tags: { t1: 3 } });
    expect(model.recordAt(0)?._id).toBe("b0");
    model.ensureRows(50_000 - 5, 50_000 + 10);
    await settle(40);
    expect(model.recordAt(50_000)?._id).toBe("b50000");
    expect(model.loadedPages).toBe(3);
    expect(requests.map((r) => (r.paginationOptions as { page: number }).page)).toEqual([1, 1000, 1001]);
    expect(requests.slice(1).every((r) => r.includeFacets === false)).toBe(true);
    expect(model.recordAt(70_000)).toBeUndefined();
  });

  it("answers of an older view are dropped", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let calls = 0;
    const data = {
      async request<T>(type: string, fields?: Record<string, unknown>): Promise<T> {
        const r = fields!.request as Record<string, unknown>;
        if (type === "FETCH_OBJECTS") return (r.ids as string[]).map((_id) => ({ _id })) as T;
        const first = ++calls === 1;
        if (first) await gate;
        return { orderedIds: [first ? "old" : "new"], total: 1 } as T;
      },
    };
    const model = new ListModel(data);
    const base = { scope: { kind: "all" as const }, search: "", type: null, tag: null, kind: null, sort: 0 };
    const older = model.load(base, []);
    await model.load({ ...base, search: "x" }, []);
    release();
    await older;
    expect(model.recordAt(0)?._id).toBe("new");
  });

  // A library where type "t<k>" holds the records "t<k>-0".."t<k>-<n-1>"
  // (newest first); the fetched ids are counted, the records carry the
  // library's version.
  function typedLibrary() {
    const lib = { version: 1, fetched: [] as string[] };
    const data = {
      async request<T>(type: string, fields?: Record<string, unknown>): Promise<T> {
        const r = fields!.request as Record<string, any>;
        if (type === "FETCH_OBJECTS") {
          lib.fetched.push(...(r.ids as string[]));
          return (r.ids as string[]).map((_id) => ({ _id, title: `${_id} v${lib.version}` })) as T;
        }
        const filter = r.queryObject?.query.filters.find((f: { field: string }) => f.field === "type");
        const prefix = filter ? filter.value : "all";
        const { page, pageSize } = r.paginationOptions as { page: number; pageSize: number };
        // A search of a number shifts the rows by it.
        const shift = Number(r.search ?? 0);
        const ids = Array.from({ length: pageSize }, (_, i) => `${prefix}-${shift + (page - 1) * pageSize + i}`);
        return { orderedIds: ids, total: 10_000 } as T;
      },
    };
    return { lib, model: new ListModel(data) };
  }
  const view = (type: string | null, search = ""): ListQuery => ({ scope: { kind: "all" }, search, type, tag: null, kind: null, sort: 0 });
  const titleAt = (model: ListModel, index: number) => model.recordAt(index)?.title;

  it("a view opened again shows the records read before without fetching them; a change reads them anew", async () => {
    const { lib, model } = typedLibrary();
    await model.load(view("a"), []);
    await model.load(view("b"), []);
    expect(lib.fetched).toHaveLength(2 * PAGE_SIZE);
    expect(model.timing.value?.fetched).toBe(PAGE_SIZE);

    lib.fetched = [];
    await model.load(view("a"), []);
    expect(lib.fetched).toEqual([]);
    expect(model.timing.value?.fetched).toBe(0);
    expect(titleAt(model, 0)).toBe("a-0 v1");
    expect(titleAt(model, PAGE_SIZE - 1)).toBe(`a-${PAGE_SIZE - 1} v1`);

    // The library changes: the same view reads its records again, and so
    // does a view opened after the change.
    lib.version = 2;
    const reload = model.load(view("a"), [], true);
    expect(titleAt(model, 0)).toBe("a-0 v1"); // the rows stay meanwhile
    await reload;
    expect(titleAt(model, 0)).toBe("a-0 v2");
    lib.fetched = [];
    model.forget();
    await model.load(view("b"), []);
    expect(lib.fetched).toHaveLength(PAGE_SIZE);
    expect(titleAt(model, 0)).toBe("b-0 v2");

    // Pages further down reuse what is kept too.
    model.ensureRows(PAGE_SIZE, PAGE_SIZE + 5);
    await settle();
    lib.fetched = [];
    await model.load(view("a"), []);
    await model.load(view("b"), []);
    model.ensureRows(PAGE_SIZE, PAGE_SIZE + 5);
    await settle();
    expect(lib.fetched.filter((id) => id.startsWith("b-"))).toEqual([]);
    expect(titleAt(model, PAGE_SIZE + 1)).toBe(`b-${PAGE_SIZE + 1} v2`);
  });

  it("keeps a bounded number of records, and a view always shows all of its own", async () => {
    const { lib, model } = typedLibrary();
    const views = Math.ceil(REUSED_RECORDS / PAGE_SIZE) + 2;
    for (let v = 0; v < views; v++) {
      await model.load(view(`t${v}`), []);
      // Kept records of the view just reused stay whole even as the oldest go.
      expect(titleAt(model, 0)).toBe(`t${v}-0 v1`);
      expect(titleAt(model, PAGE_SIZE - 1)).toBe(`t${v}-${PAGE_SIZE - 1} v1`);
    }
    lib.fetched = [];
    // The first views were dropped to stay under the bound; the latest kept.
    await model.load(view("t0"), []);
    expect(lib.fetched).toHaveLength(PAGE_SIZE);
    // Half of a page among the oldest kept, half new: the new ones must not
    // push out the old half the page shows.
    const oldest = `t${views - Math.floor(REUSED_RECORDS / PAGE_SIZE) + 1}`;
    lib.fetched = [];
    await model.load(view(oldest, String(-PAGE_SIZE / 2)), []);
    expect(lib.fetched).toHaveLength(PAGE_SIZE / 2);
    for (let i = 0; i < PAGE_SIZE; i++) expect(titleAt(model, i)).toBe(`${oldest}-${i - PAGE_SIZE / 2} v1`);
    lib.fetched = [];
    await model.load(view(`t${views - 1}`), []);
    expect(lib.fetched).toEqual([]);
    expect(titleAt(model, PAGE_SIZE - 1)).toBe(`t${views - 1}-${PAGE_SIZE - 1} v1`);
  });

  it("turns the view into one get_data request", () => {
    const collections = [
      { _id: "c1" },
      { _id: "c2", parent: "c1" },
      { _id: "c3", parent: "c2" },
      { _id: "c4" },
    ];
    const r = buildListRequest(
      { scope: { kind: "collection", id: "c1", smart: false }, search: " rust ", type: "article", tag: "t1", kind: null, sort: 3 },
      collections,
      2,
      false,
    );
    expect(r).toEqual({
      tableName: "bookmarks",
      sortOptions: { field: "title", direction: "asc" },
      paginationOptions: { page: 2, pageSize: PAGE_SIZE },
      queryContext: { dashboard: "all", location: "library" },
      includeIds: true,
      includeFacets: false,
      search: "rust",
      queryObject: {
        query: {
          operator: "and",
          filters: [
            { field: "parent", condition: "isAnyOf", value: ["c1", "c2", "c3"] },
            { field: "type", condition: "is", value: "article" },
            { field: "tags", condition: "includes", value: "t1" },
          ],
        },
      },
    });
    const trash = buildListRequest({ scope: { kind: "trash" }, search: "", type: null, tag: null, kind: null, sort: 0 }, [], 1, true);
    expect(trash.queryContext).toEqual({ dashboard: "trash", location: "library" });
    expect(trash.queryObject).toBeUndefined();
    expect(trash.facetFields).toEqual(["tags", "type", "objectType", "parent"]);
  });
});

describe("undo and redo keys", () => {
  const input = document.createElement("input");
  const body = document.body;
  it.each([
    [{ ctrlKey: true, key: "z", target: body }, "undo"],
    [{ ctrlKey: true, shiftKey: true, key: "Z", target: body }, "redo"],
    [{ metaKey: true, key: "z", target: body }, "undo"],
    [{ ctrlKey: true, key: "y", target: body }, "redo"],
    [{ ctrlKey: true, key: "z", target: input }, null],
    [{ key: "z", target: body }, null],
    [{ ctrlKey: true, altKey: true, key: "z", target: body }, null],
  ])("%o", (event, expected) => {
    expect(historyKey({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...event } as never)).toBe(expected);
  });
});
