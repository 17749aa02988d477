import { beforeEach, describe, expect, it, vi } from "vitest";
import * as commands from "../commands";
import { FakeHost, settle } from "../test/fake-host";
import { ComposerModel, NOTE_EMPTY_TEXT, startsDrag, TASK_TITLE_TEXT } from "./composer-model";

const NOW = new Date("2026-03-04T10:00:00Z");

describe("composers", () => {
  let h: FakeHost;
  let hide: ReturnType<typeof vi.fn>;
  const make = (kind: "note" | "task") => new ComposerModel(kind, { commands, hide, now: () => NOW });

  beforeEach(() => {
    hide = vi.fn(() => Promise.resolve());
    h = new FakeHost()
      .on("list_user_settings", () => [])
      .on("get_data", ({ request }) => ({ orderedIds: request.tableName === "tags" ? ["t1"] : ["c1"] }))
      .on("fetch_objects", ({ request }) => request.ids.map((id: string) => ({ _id: id, name: `name ${id}` })))
      .install("composer-note");
  });

  it("on start loads the settings and the pickers' collections and tags by name", async () => {
    const m = make("note");
    await m.start();
    expect(h.callsOf("list_user_settings")).toHaveLength(1);
    expect(h.callsOf("get_data").map((a: any) => a.request)).toEqual(
      ["collections", "tags"].map((tableName) => ({
        tableName,
        sortOptions: { field: "name", direction: "asc" },
        paginationOptions: { page: 1, pageSize: 5000 },
        includeIds: true,
        includeFacets: false,
      })),
    );
    expect(m.tagChoices.value.map((t) => t._id)).toEqual(["t1"]);
  });

  it.each([
    ["note", "", "  ", NOTE_EMPTY_TEXT],
    ["task", " ", "\n\n", TASK_TITLE_TEXT],
  ] as const)("a %s without a title or text is refused: %j", async (kind, title, text, message) => {
    const m = make(kind);
    m.title.value = title;
    m.text.value = text;
    expect(await m.save()).toBe(false);
    expect(m.error.value).toBe(message);
    expect(h.callsOf("mutate")).toEqual([]);
    expect(hide).not.toHaveBeenCalled();
  });

  it("a note: defaults, the title taken from the text, then cleared and hidden", async () => {
    const m = make("note");
    m.text.value = "# Shopping\n- milk";
    m.parent.value = "c1";
    m.toggleTag("t1");
    m.toggleTag("t2");
    m.toggleTag("t1");
    expect(await m.save()).toBe(true);
    expect(h.callsOf("mutate")).toEqual([
      {
        request: {
          object: "bookmarks",
          operation: "create",
          data: {
            _id: expect.stringMatching(/^[0-9a-f-]{36}$/),
            objectType: "note",
            type: "note",
            title: "Shopping",
            note: "# Shopping\n- milk",
            parent: "c1",
            tags: ["t2"],
            color: "blue",
            createdAt: NOW.toISOString(),
            updatedAt: NOW.toISOString(),
            isDeleted: false,
            isArchived: false,
          },
        },
      },
    ]);
    expect(hide).toHaveBeenCalledTimes(1);
    expect([m.text.value, m.parent.value, m.tags.value, m.error.value]).toEqual(["", "", [], ""]);
  });

  it("a note with only a title saves; no collection is parent \"0\"", async () => {
    const m = make("note");
    m.title.value = "  Just a title ";
    await m.save();
    const data = (h.callsOf("mutate")[0] as any).request.data;
    expect([data.title, data.note, data.parent]).toEqual(["Just a title", "", "0"]);
  });

  it("a task: due date, reminder and rating; without a due date an empty task member", async () => {
    const m = make("task");
    m.text.value = "call the plumber\nabout the sink";
    m.dueDate.value = "2026-03-05";
    m.reminder.value = "2026-03-05T09:30";
    m.rating.value = 3;
    await m.save();
    m.title.value = "plain";
    await m.save();
    const [first, second] = h.callsOf("mutate").map((a: any) => a.request.data);
    expect(first).toEqual({
      _id: expect.any(String),
      objectType: "task",
      type: "task",
      title: "call the plumber",
      note: "call the plumber\nabout the sink",
      parent: "0",
      tags: [],
      task: { dueDate: "2026-03-05" },
      reminder: { dueDate: new Date("2026-03-05T09:30").toISOString() },
      rating: 3,
      createdAt: NOW.toISOString(),
      updatedAt: NOW.toISOString(),
      isDeleted: false,
      isArchived: false,
    });
    expect(second.task).toEqual({});
    expect("reminder" in second).toBe(false);
    expect(second.rating).toBe(0);
  });

  it("a failed save keeps the form and shows the host's text", async () => {
    h.on("mutate", () => {
      throw "disk full";
    });
    const m = make("note");
    m.title.value = "keep me";
    expect(await m.save()).toBe(false);
    expect([m.title.value, m.error.value, m.saving.value]).toEqual(["keep me", "disk full", false]);
    expect(hide).not.toHaveBeenCalled();
  });

  it("composer-open clears the form and reloads the settings; Escape closes the date menu first", async () => {
    const m = make("task");
    m.title.value = "draft";
    m.dateMenuOpen.value = true;
    await m.opened();
    expect(m.title.value).toBe("");
    expect(h.callsOf("list_user_settings")).toHaveLength(1);
    m.dateMenuOpen.value = true;
    await m.escape();
    expect(hide).not.toHaveBeenCalled();
    await m.escape();
    await settle();
    expect(hide).toHaveBeenCalledTimes(1);
  });

  it("a press moves the window only outside fields, buttons, links, the editor and menus", () => {
    document.body.innerHTML = `<main><header id="h"><h1 id="t">x</h1><button id="b"><span id="bs">x</span></button></header>
      <input id="i"><textarea class="composer-editor" id="e"></textarea><a id="a">l</a>
      <div class="date-menu"><div id="dm">d</div></div><p id="p">free</p></main>`;
    const at = (id: string) => document.getElementById(id);
    expect(["h", "t", "p"].map((id) => startsDrag(at(id)))).toEqual([true, true, true]);
    expect(["b", "bs", "i", "e", "a", "dm"].map((id) => startsDrag(at(id)))).toEqual([false, false, false, false, false, false]);
  });
});
