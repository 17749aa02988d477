import { afterEach, describe, expect, it } from "vitest";
import { documentClasses, viewForLabel } from "./boot";
import { applyThemeFromSettings, storedThemeMode } from "./theme";

describe("view by window label", () => {
  it.each([
    ["launcher", "launcher", ["launcher-window"]],
    ["menubar", "menubar", ["menubar-window"]],
    ["composer-note", "composer-note", ["composer-window", "composer-note-window"]],
    ["composer-task", "composer-task", ["composer-window", "composer-task-window"]],
    ["main", "main", []],
    ["settings", "main", []],
    ["", "main", []],
  ])("%j shows %s", (label, view, classes) => {
    expect(viewForLabel(label)).toBe(view);
    expect(documentClasses(viewForLabel(label))).toEqual(classes);
  });
});

describe("theme", () => {
  afterEach(() => window.localStorage.clear());

  it("follows the themeMode setting and keeps it for the next start", () => {
    expect(applyThemeFromSettings([{ key: "language", value: "en" }, { key: "themeMode", value: "dark" }])).toBe("dark");
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(storedThemeMode()).toBe("dark");
    expect(applyThemeFromSettings([{ _id: "themeMode", value: "light" }])).toBe("light");
    expect(window.localStorage.getItem("themeMode")).toBe("light");
  });

  it("falls back to the system's preference for any other value", () => {
    window.localStorage.setItem("themeMode", "dark");
    const mode = applyThemeFromSettings([{ key: "themeMode", value: "system" }]);
    expect(window.localStorage.getItem("themeMode")).toBeNull();
    expect(["light", "dark"]).toContain(mode);
  });
});
