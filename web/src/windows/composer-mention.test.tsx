import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { FakeHost, settle } from "../test/fake-host";
import { mount } from "./composer";
import { insertMention, MENTION_LIMIT, mentionAt, mentionMatches } from "./composer-mention";

describe("mention menu rules", () => {
  it.each([
    ["@", 1, { kind: "collection", start: 0, query: "" }],
    ["see @Rea", 8, { kind: "collection", start: 4, query: "Rea" }],
    ["see @Reading li", 15, { kind: "collection", start: 4, query: "Reading li" }],
    ["line one\n#ru", 12, { kind: "tag", start: 9, query: "ru" }],
    ["#rust and", 5, { kind: "tag", start: 0, query: "rust" }],
    // A mail address, a heading, a trigger on an earlier line, a space first.
    ["ann@example", 11, null],
    ["# Heading", 9, null],
    ["@Work\nnext", 10, null],
    ["@ x", 3, null],
    ["#rust and", 9, null],
  ])("%j with the caret at %i", (text, caret, want) => {
    const token = mentionAt(text, caret);
    if (want === null) expect(token).toBeNull();
    else expect(token).toEqual({ ...want, end: caret });
  });

  it("offers names that begin with the query first, then those that contain it, at most the limit", () => {
    const recs = [
      { _id: "1", name: "Archive" },
      { _id: "2", name: "Reading" },
      { _id: "3", name: "Spreadsheets" },
      { _id: "4", title: "read later" },
      { _id: "", name: "Reader without id" },
    ];
    expect(mentionMatches(recs, "collection", "rea").map((c) => c.id)).toEqual(["2", "4", "3"]);
    expect(mentionMatches(recs, "collection", "").map((c) => c.name)).toEqual(["Archive", "Reading", "Spreadsheets", "read later"]);
    const many = Array.from({ length: 50 }, (_, i) => ({ _id: `t${i}`, name: `tag ${i}` }));
    expect(mentionMatches(many, "tag", "tag")).toHaveLength(MENTION_LIMIT);
  });

  it("replaces what was typed by the name and a space; a tag's name becomes one word", () => {
    const text = "call @Wor about it";
    const token = mentionAt(text, 9)!;
    expect(insertMention(text, token, { kind: "collection", id: "c", name: "Work stuff" })).toEqual({
      text: "call @Work stuff about it",
      caret: 17,
    });
    const t2 = "todo #ur";
    expect(insertMention(t2, mentionAt(t2, 8)!, { kind: "tag", id: "t", name: "very urgent" })).toEqual({
      text: "todo #very-urgent ",
      caret: 18,
    });
  });
});

describe("composer mention menu", () => {
  let root: HTMLElement;
  let h: FakeHost;

  beforeEach(() => {
    h = new FakeHost()
      .on("list_user_settings", () => [])
      .on("get_data", ({ request }) => ({ orderedIds: request.tableName === "tags" ? ["t1", "t2"] : ["c1", "c2"] }))
      .on("fetch_objects", ({ request }) =>
        request.ids.map((id: string) => ({ _id: id, name: { t1: "rust", t2: "reading", c1: "Work", c2: "Reading list" }[id] })),
      )
      .on("mutate", () => ({ mutationId: "m1", events: [] }))
      .on("shell:window.hide", () => null)
      .install("composer-note");
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });

  // The view's window listeners are attached after the first paint.
  async function mounted() {
    mount(root, "composer-note");
    await settle();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 120)));
  }
  const editor = () => root.querySelector<HTMLTextAreaElement>(".composer-editor")!;
  const options = () => [...root.querySelectorAll<HTMLElement>(".mention-option")].map((o) => o.textContent);
  async function type(text: string) {
    const area = editor();
    area.focus();
    area.value = text;
    area.setSelectionRange(text.length, text.length);
    area.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
  }
  async function key(k: string, init: KeyboardEventInit = {}) {
    const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init });
    editor().dispatchEvent(e);
    await settle();
    return e;
  }

  it("is driven by the keyboard: arrows pick, Enter files the note, Escape closes only the menu", async () => {
    await mounted();
    await type("Plan for @");
    expect(options()).toEqual(["@Work", "@Reading list"]);
    await type("Plan for @re");
    expect(options()).toEqual(["@Reading list"]);
    await type("Plan for @");
    await key("ArrowDown");
    const selected = "@Reading list";
    expect(root.querySelector(".mention-option.selected")!.textContent).toBe(selected);
    expect(editor().getAttribute("aria-activedescendant")).toBe("mention-1");
    await key("Enter");
    expect(root.querySelector(".mention-menu")).toBeNull();
    expect(editor().value).toBe(`Plan for ${selected} `);

    await type(`${editor().value}#ru`);
    expect(options()).toEqual(["#rust"]);
    await key("Tab");
    expect(editor().value).toBe(`Plan for ${selected} #rust `);

    await type(`${editor().value}#`);
    expect(options()).toHaveLength(2);
    const escape = await key("Escape");
    expect(escape.defaultPrevented).toBe(true);
    expect(root.querySelector(".mention-menu")).toBeNull();
    expect(h.callsOf("shell:window.hide")).toHaveLength(0);
    // Still closed while the same "#" is typed on; a new one opens it again.
    await type(`${editor().value}r`);
    expect(root.querySelector(".mention-menu")).toBeNull();

    await key("Enter", { ctrlKey: true });
    await vi.waitFor(() => expect(h.callsOf("mutate")).toHaveLength(1));
    const data = (h.callsOf("mutate")[0] as any).request.data;
    expect(data.parent).toBe("c2");
    expect(data.tags).toEqual(["t1"]);
    expect(data.note).toBe(`Plan for ${selected} #rust #r`);
  });

  it("clicking an entry chooses it; a name that matches nothing closes the menu at the next space", async () => {
    await mounted();
    await type("#");
    const reading = [...root.querySelectorAll<HTMLElement>(".mention-option")].find((o) => o.textContent === "#reading")!;
    reading.click();
    await settle();
    expect(editor().value).toBe("#reading ");
    await type("#reading @nothing");
    expect(root.querySelector(".mention-empty")?.textContent).toContain("nothing");
    await type("#reading @nothing here");
    expect(root.querySelector(".mention-menu")).toBeNull();
  });
});
