import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { deferred, FakeHost, settle } from "../test/fake-host";
import { mount } from "./launcher";

describe("launcher view", () => {
  let root: HTMLElement;
  let h: FakeHost;

  beforeEach(() => {
    vi.useFakeTimers();
    h = new FakeHost()
      .on("list_user_settings", () => [])
      .on("get_data", () => ({ orderedIds: [] }))
      .on("fetch_objects", () => [])
      .on("search_library", ({ request }) =>
        request.query ? [{ id: "b1", title: "Lighthouse handbook" }, { id: "b2", title: `only ${request.query}` }] : [],
      )
      .on("search_clipboard", ({ query }) => (query ? [{ id: 4, content: "lighthouse beacon" }] : []))
      .install("launcher");
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    vi.useRealTimers();
  });

  async function type(text: string) {
    const input = root.querySelector<HTMLInputElement>(".launcher-input")!;
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await vi.advanceTimersByTimeAsync(100);
    await settle();
  }

  it("shows each kind of result and marks the query they answer; rows that stay are not rebuilt", async () => {
    mount(root, "launcher");
    await settle();
    await type("light");
    const list = root.querySelector<HTMLElement>(".launcher-list")!;
    expect(list.dataset.resultsFor).toBe("light");
    const rows = () => [...root.querySelectorAll<HTMLElement>(".launcher-row")];
    expect(rows().map((r) => r.dataset.key)).toEqual(["item:b1", "item:b2", "clip:4"]);
    expect(rows()[0]!.classList.contains("selected")).toBe(true);
    const kept = rows()[0];
    await type("lighth");
    expect(list.dataset.resultsFor).toBe("lighth");
    expect(rows()[0]).toBe(kept);
    expect(rows()[1]!.textContent).toContain("only lighth");

    window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown" }));
    await settle();
    expect(rows()[1]!.classList.contains("selected")).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    expect(h.callsOf("open_library_item_in_app")).toEqual([{ entityId: "b2" }]);
  });

  it("draws nothing while a quick search runs, shows the spinner once it is slow, and reuses the rows", async () => {
    mount(root, "launcher");
    await settle();
    await type("light");
    const rows = () => [...root.querySelectorAll<HTMLElement>(".launcher-row")];
    const first = rows()[0]!;
    const answer = deferred<unknown[]>();
    h.on("search_library", () => answer.promise);
    await type("other");
    const spinner = () => root.querySelector(".launcher-search .spinner");
    expect(spinner()).toBeNull();
    await vi.advanceTimersByTimeAsync(149);
    await settle();
    expect(spinner()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(spinner()).not.toBeNull();
    answer.resolve([{ id: "b9", title: "Other things" }]);
    await settle();
    expect(spinner()).toBeNull();
    expect(root.querySelector<HTMLElement>(".launcher-list")!.dataset.resultsFor).toBe("other");
    expect(rows()[0]).toBe(first);
    expect(first.dataset.key).toBe("item:b9");
    expect(first.textContent).toContain("Other things");
  });
});
