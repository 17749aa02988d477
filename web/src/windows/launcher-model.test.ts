import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as commands from "../commands";
import { deferred, FakeHost, settle } from "../test/fake-host";
import { titleFromText } from "./floating/common";
import { LauncherModel, scopedQuery } from "./launcher-model";

const TAGS = [
  { _id: "t1", name: "work" },
  { _id: "t2", name: "home" },
  { _id: "t3", name: "workshop" },
];
const COLLECTIONS = [{ _id: "c1", name: "Reading" }];

function host(): FakeHost {
  return new FakeHost()
    .on("list_user_settings", () => [{ key: "themeMode", value: "dark" }])
    .on("search_library", ({ request }) =>
      request.query === "" ? [] : [{ id: "b1", title: `hit ${request.query}`, url: "https://a.example/", contentType: "article" }],
    )
    .on("search_clipboard", ({ query }) => (query === "" ? [] : [{ id: 7, content: `copied ${query}` }]))
    .on("get_data", ({ request }) => {
      if (request.tableName === "tags") return { orderedIds: TAGS.map((t) => t._id) };
      if (request.tableName === "collections") return { orderedIds: COLLECTIONS.map((t) => t._id) };
      if (request.includeFacets) return { facets: { tags: { t1: 3 }, parent: { c1: 1 } } };
      return { orderedIds: ["b9"] };
    })
    .on("fetch_objects", ({ request }) => {
      const all: Record<string, unknown[]> = { tags: TAGS, collections: COLLECTIONS };
      const table = all[request.tableName];
      if (table) return table.filter((r: any) => request.ids.includes(r._id));
      return request.ids.map((id: string) => ({ _id: id, title: `record ${id}`, type: "image" }));
    })
    .install("launcher");
}

describe("launcher", () => {
  let h: FakeHost;
  let hide: ReturnType<typeof vi.fn>;
  let model: LauncherModel;

  beforeEach(() => {
    vi.useFakeTimers();
    h = host();
    hide = vi.fn(() => Promise.resolve());
    model = new LauncherModel({ commands, hide, now: () => new Date("2026-03-04T10:00:00Z") });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  async function typed(query: string): Promise<void> {
    model.setQuery(query);
    await vi.advanceTimersByTimeAsync(100);
    await settle();
  }

  it("on start loads the settings, runs the empty search and loads tags and collections with counts", async () => {
    await model.start();
    expect(h.callsOf("list_user_settings")).toHaveLength(1);
    expect(h.callsOf("search_library")).toEqual([{ request: { query: "", limit: 40 } }]);
    expect(h.callsOf("search_clipboard")).toEqual([{ query: "", limit: 20 }]);
    const gets = h.callsOf("get_data").map((a: any) => a.request);
    expect(gets).toContainEqual({
      tableName: "tags",
      sortOptions: { field: "name", direction: "asc" },
      paginationOptions: { page: 1, pageSize: 5000 },
      includeIds: true,
      includeFacets: false,
    });
    expect(gets).toContainEqual({ tableName: "bookmarks", paginationOptions: { page: 1, pageSize: 1 }, includeFacets: true, includeIds: false });
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(model.entries.value.map((e) => e.title)).toEqual(["Add Note", "Add Task", "Search Images", "Tasks Due Today"]);
  });

  it("searches 100 ms after the last keystroke, once, with the trimmed query", async () => {
    await model.start();
    h.calls = [];
    model.setQuery("a");
    await vi.advanceTimersByTimeAsync(60);
    model.setQuery("ab ");
    await vi.advanceTimersByTimeAsync(99);
    expect(h.callsOf("search_library")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(h.callsOf("search_library")).toEqual([{ request: { query: "ab", limit: 40 } }]);
    expect(h.callsOf("search_clipboard")).toEqual([{ query: "ab", limit: 20 }]);
    expect(model.entries.value.map((e) => e.kind)).toEqual(["item", "clip"]);
  });

  it("a failing clipboard search counts as no entries", async () => {
    h.on("search_clipboard", () => {
      throw "clipboard locked";
    });
    await typed("deep");
    expect(model.entries.value.map((e) => e.title)).toEqual(["hit deep"]);
    expect(model.error.value).toBe("");
  });

  it("an answer to an older query never replaces a newer one", async () => {
    const slow = deferred<unknown>();
    h.on("search_library", ({ request }) => (request.query === "old" ? slow.promise : [{ id: "n", title: "new" }]));
    await typed("old");
    await typed("new");
    slow.resolve([{ id: "o", title: "old" }]);
    await settle();
    expect(model.entries.value.filter((e) => e.kind === "item").map((e) => e.title)).toEqual(["new"]);
  });

  it("# and @ filter the local tags and collections without a command, at most 60", async () => {
    await model.start();
    h.calls = [];
    await typed("#work");
    expect(h.names()).toEqual([]);
    expect(model.entries.value.map((e) => [e.kind, e.title])).toEqual([
      ["tag", "work"],
      ["tag", "workshop"],
    ]);
    expect((model.entries.value[0] as any).count).toBe(3);
    await typed("@");
    expect(model.entries.value.map((e) => e.title)).toEqual(["Reading"]);

    h.on("get_data", ({ request }) =>
      request.tableName === "tags" ? { orderedIds: Array.from({ length: 80 }, (_, i) => `x${i}`) } : { orderedIds: [] },
    ).on("fetch_objects", ({ request }) => request.ids.map((id: string) => ({ _id: id, name: `tag ${id}` })));
    await model.focusGained();
    await typed("#tag");
    expect(model.entries.value).toHaveLength(60);
    // Reloaded once after the focus gain, not at every keystroke.
    const loads = h.callsOf("get_data").length;
    await typed("#tag x1");
    expect(h.callsOf("get_data")).toHaveLength(loads);
  });

  it.each([
    ["tags:t1 deep sea", { field: "tags", condition: "includes", value: "t1" }, "deep sea"],
    ["parent:c1", { field: "parent", condition: "is", value: "c1" }, ""],
  ])("%s asks get_data for that scope, then fetches the records", async (query, filter, search) => {
    await typed(query);
    expect(h.callsOf("get_data").map((a: any) => a.request)).toContainEqual({
      tableName: "bookmarks",
      queryObject: filter,
      search,
      sortOptions: { field: "createdAt", direction: "desc" },
      paginationOptions: { page: 1, pageSize: 40 },
      includeIds: true,
      includeFacets: false,
    });
    expect(h.callsOf("fetch_objects")).toContainEqual({ request: { tableName: "bookmarks", ids: ["b9"] } });
    expect(model.entries.value.map((e) => e.title)).toEqual(["record b9"]);
  });

  it("reads scoped queries strictly", () => {
    expect(scopedQuery("tags:abc")).toEqual({ field: "tags", id: "abc", text: "" });
    expect(scopedQuery("parent:c1  two words ")).toEqual({ field: "parent", id: "c1", text: "two words" });
    expect(scopedQuery("tags: abc")).toBeNull();
    expect(scopedQuery("mytags:abc")).toBeNull();
  });

  it("Enter acts on each kind of entry", async () => {
    await model.start();
    model.handleKey({ key: "Enter" });
    await settle();
    expect(h.callsOf("open_composer")).toEqual([{ kind: "note" }]);
    model.handleKey({ key: "ArrowDown" });
    model.handleKey({ key: "Enter" });
    await settle();
    expect(h.callsOf("open_composer")).toEqual([{ kind: "note" }, { kind: "task" }]);

    await typed("x");
    model.handleKey({ key: "Enter" });
    await settle();
    expect(h.callsOf("open_library_item_in_app")).toEqual([{ entityId: "b1" }]);

    model.handleKey({ key: "ArrowDown" });
    model.handleKey({ key: "Enter" });
    await settle();
    expect(h.callsOf("copy_clipboard_item")).toEqual([{ id: 7 }]);
    expect(hide).toHaveBeenCalledTimes(1);

    await typed("#home");
    model.handleKey({ key: "Enter" });
    expect(model.query.value).toBe("tags:t2 ");
  });

  it("a clipboard entry hides the launcher even when the copy fails", async () => {
    h.on("copy_clipboard_item", () => {
      throw "no clipboard";
    });
    await typed("x");
    model.select(1);
    await model.activate();
    expect(hide).toHaveBeenCalledTimes(1);
  });

  it("Enter right after typing acts on the results of what was typed", async () => {
    model.setQuery("fresh");
    model.handleKey({ key: "Enter" });
    await settle(40);
    expect(h.callsOf("search_library")).toEqual([{ request: { query: "fresh", limit: 40 } }]);
    expect(h.callsOf("open_library_item_in_app")).toEqual([{ entityId: "b1" }]);
  });

  it("Add as Note and Add as Quote create a note from the entry and open it", async () => {
    h.on("search_clipboard", () => [{ id: 3, content: "\n\n## Hello   big\tworld\nsecond line" }]);
    await typed("hello");
    model.select(1);
    expect(model.handleKey({ key: "Tab" })).toBe(true);
    expect(model.actionsOpen.value).toBe(true);
    model.handleKey({ key: "Enter" });
    await settle();
    model.handleKey({ key: "Enter", ctrlKey: true });
    await settle();
    const made = h.callsOf("mutate").map((a: any) => a.request);
    expect(made).toHaveLength(2);
    expect(made[0]).toEqual({
      object: "bookmarks",
      operation: "create",
      data: {
        _id: expect.stringMatching(/^[0-9a-f-]{36}$/),
        objectType: "note",
        type: "note",
        title: "Hello big world",
        note: "\n\n## Hello   big\tworld\nsecond line",
        parent: "0",
        tags: [],
        color: "gray",
        createdAt: "2026-03-04T10:00:00.000Z",
        updatedAt: "2026-03-04T10:00:00.000Z",
        isDeleted: false,
        isArchived: false,
      },
    });
    expect(made[1].data.type).toBe("quote");
    expect(h.callsOf("open_library_item_in_app")).toEqual(made.map((m: any) => ({ entityId: m.data._id })));
  });

  it.each([
    ["", "Untitled Note"],
    ["  \n\t\n", "Untitled Note"],
    ["> - [ ] quoted task", "quoted task"],
    ["1. first\n2. second", "first"],
    ["#", "Untitled Note"],
    ["x".repeat(120), "x".repeat(96)],
    ["  plain   text  ", "plain text"],
  ])("a note made of %j is titled %j", (text, title) => {
    expect(titleFromText(text)).toBe(title);
  });

  it("the image view asks for images, and by colour 180 ms after the last change", async () => {
    await model.openImages();
    const first = (h.callsOf("get_data").at(-1) as any).request;
    expect(first).toEqual({
      tableName: "bookmarks",
      queryObject: { field: "type", condition: "is", value: "image" },
      sortOptions: { field: "createdAt", direction: "desc" },
      paginationOptions: { page: 1, pageSize: 60 },
      queryContext: { dashboard: "images", location: "launcher" },
      includeIds: true,
    });
    expect(model.images.value).toHaveLength(1);
    h.calls = [];
    model.setColour("#e53935");
    await vi.advanceTimersByTimeAsync(100);
    model.setColour("#1e88e5");
    await vi.advanceTimersByTimeAsync(179);
    expect(h.callsOf("get_data")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    const asked = h.callsOf("get_data").map((a: any) => a.request.queryObject);
    expect(asked).toEqual([
      {
        operator: "and",
        filters: [
          { field: "type", condition: "is", value: "image" },
          { field: "imageColor", value: { color: "#1e88e5", colorSpace: "Lab", accuracy: 80 } },
        ],
      },
    ]);
    model.handleKey({ key: "Enter" });
    await settle();
    expect(h.callsOf("open_library_item_in_app")).toEqual([{ entityId: "b9" }]);
  });

  it("Escape closes the actions menu, leaves the other views, and otherwise hides", async () => {
    await typed("x");
    model.select(1);
    model.openActions();
    model.handleKey({ key: "Escape" });
    await settle();
    expect(model.actionsOpen.value).toBe(false);
    expect(hide).not.toHaveBeenCalled();
    await model.openToday();
    model.handleKey({ key: "Escape" });
    await settle();
    expect(model.mode.value).toBe("search");
    expect(hide).not.toHaveBeenCalled();
    model.handleKey({ key: "Escape" });
    await settle();
    expect(hide).toHaveBeenCalledTimes(1);
  });

  it("today's tasks: the tasks due today with their collections and log entries", async () => {
    const tasks = [
      { _id: "k1", title: "due today", objectType: "task", parent: "c1", task: { dueDate: "2026-03-04" } },
      { _id: "k2", title: "tomorrow", objectType: "task", task: { dueDate: "2026-03-05" } },
      { _id: "k3", title: "timed today", type: "task", parent: "0", task: { dueDate: new Date(2026, 2, 4, 18).toISOString() } },
    ];
    h.on("get_data", ({ request }) => {
      if (request.tableName === "log_book") return { orderedIds: ["l1"] };
      return { orderedIds: tasks.map((t) => t._id) };
    }).on("fetch_objects", ({ request }) => {
      if (request.tableName === "collections") return COLLECTIONS;
      if (request.tableName === "log_book") return [{ _id: "l1", bookmarkId: "k3" }];
      return tasks.filter((t) => request.ids.includes(t._id));
    });
    await model.openToday();
    const asked = h.callsOf("get_data").map((a: any) => a.request);
    expect(asked[0].paginationOptions).toEqual({ page: 1, pageSize: 5000 });
    expect(asked[1]).toMatchObject({
      tableName: "log_book",
      queryObject: { field: "bookmarkId", condition: "includesAnyOf", value: ["k1", "k3"] },
      paginationOptions: { page: 1, pageSize: 5000 },
    });
    expect(model.today.value.map((t) => [t.task._id, t.collection, t.logged])).toEqual([
      ["k1", "Reading", false],
      ["k3", null, true],
    ]);
  });
});
