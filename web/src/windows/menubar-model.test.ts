import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as commands from "../commands";
import { FakeHost, settle } from "../test/fake-host";
import { MenubarModel, routeOf, type PanelEntry } from "./menubar-model";

const RECORDS: Record<string, Record<string, unknown>[]> = {
  collections: [
    { _id: "c1", name: "Reading" },
    { _id: "s/1", name: "Smart", isSmart: true },
  ],
  tags: [{ _id: "t1", name: "work" }],
  bookmarks: [
    { _id: "b1", title: "A page", url: "https://a.example/" },
    { _id: "n1", title: "A note", type: "note" },
  ],
};

describe("menu-bar panel", () => {
  let h: FakeHost;
  let hide: ReturnType<typeof vi.fn>;
  let model: MenubarModel;

  beforeEach(() => {
    vi.useFakeTimers();
    hide = vi.fn(() => Promise.resolve());
    h = new FakeHost()
      .on("list_user_settings", () => [
        { key: "sidebar", value: { pinned: { collections: ["s/1"], tags: ["t1"], types: ["article"] } } },
      ])
      .on("get_recent_dashboards", () => ({ collections: ["c1"], tags: [], types: ["video"], bookmarks: ["b1"], notes: ["n1"] }))
      .on("get_data", () => ({ orderedIds: [] }))
      .on("fetch_objects", ({ request }) => (RECORDS[request.tableName] ?? []).filter((r) => request.ids.includes(r._id)))
      .on("search_library", ({ request }) => [{ id: "b1", title: `found ${request.query}` }])
      .install("menubar");
    model = new MenubarModel({ commands, hide });
  });
  afterEach(() => vi.useRealTimers());

  it("on each refresh: the pinned tab, settings and recent dashboards together, records fetched", async () => {
    model.setTab("recent");
    await model.refresh();
    expect(model.tab.value).toBe("pinned");
    expect(h.names().slice(0, 2).sort()).toEqual(["get_recent_dashboards", "list_user_settings"]);
    expect(h.callsOf("get_recent_dashboards")).toEqual([{ request: { limit: 50 } }]);
    expect(h.callsOf("fetch_objects")).toContainEqual({ request: { tableName: "bookmarks", ids: ["b1", "n1"] } });
    expect(model.pinned.value.map((e) => e.key)).toEqual(["collection:s/1", "tag:t1", "type:article"]);
    expect(model.recent.value.map((e) => e.key)).toEqual(["collection:c1", "type:video", "item:b1", "item:n1"]);
  });

  it.each<[PanelEntry, string | null]>([
    [{ kind: "collection", key: "", id: "c 1", title: "", smart: false }, "/collection/c%201"],
    [{ kind: "collection", key: "", id: "s/1", title: "", smart: true }, "/smart_collection/s%2F1"],
    [{ kind: "tag", key: "", id: "t?1", title: "" }, "/tag/t%3F1"],
    [{ kind: "type", key: "", name: "article", title: "" }, "/article"],
    [{ kind: "item", key: "", id: "b1", title: "", subtitle: "" }, null],
  ])("the route of %j is %s", (entry, route) => {
    expect(routeOf(entry)).toBe(route);
  });

  it("Enter opens the route of a dashboard and a library item in the main window", async () => {
    await model.refresh();
    model.handleKey("Enter");
    await settle();
    expect(h.callsOf("open_route_in_app")).toEqual([{ route: "/smart_collection/s%2F1" }]);
    model.setTab("recent");
    model.handleKey("ArrowDown");
    model.handleKey("ArrowDown");
    model.handleKey("Enter");
    await settle();
    expect(h.callsOf("open_library_item_in_app")).toEqual([{ entityId: "b1" }]);
  });

  it("searches 120 ms after the last change of the text", async () => {
    model.setSearch("a");
    await vi.advanceTimersByTimeAsync(100);
    model.setSearch(" ab ");
    await vi.advanceTimersByTimeAsync(119);
    expect(h.callsOf("search_library")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(h.callsOf("search_library")).toEqual([{ request: { query: "ab", limit: 40 } }]);
    expect(model.visible.value.map((e) => e.title)).toEqual(["found ab"]);
  });

  it("Escape hides the panel", async () => {
    expect(model.handleKey("Escape")).toBe(true);
    await settle();
    expect(hide).toHaveBeenCalledTimes(1);
  });
});
