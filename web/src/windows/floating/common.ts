// What the launcher, the menu-bar panel and the composers share: their
// settings load, focus tracking, debouncing, record helpers and the loads
// of tags, collections and today's tasks. The floating windows call the
// host's commands directly (no bridge).

import * as commands from "../../commands";
import { fetchAll } from "../../bridge/paging";
import { applyThemeFromSettings } from "../../theme";

export type Commands = typeof commands;
export type Rec = Record<string, unknown>;

export const FLOATING_LIST_PAGE = 5000;

// The settings (theme and language) of a floating window. A failure leaves
// the theme taken from local storage.
export async function loadSettings(c: Commands): Promise<Rec[]> {
  try {
    const rows = await c.list_user_settings();
    const list = Array.isArray(rows) ? (rows as Rec[]) : [];
    applyThemeFromSettings(list);
    const language = list.find((r) => (r.key ?? r._id) === "language")?.value;
    if (typeof language === "string" && language) document.documentElement.lang = language;
    return list;
  } catch (error) {
    console.warn("Loading the settings failed", error);
    return [];
  }
}

// Calls `gained` each time the own window gains focus (or becomes visible)
// after having lost it, and `lost` when it loses it.
export function watchFocus(gained: () => void, lost: () => void = () => {}): () => void {
  let focused = document.hasFocus();
  const gain = () => {
    if (focused) return;
    focused = true;
    gained();
  };
  const lose = () => {
    if (!focused) return;
    focused = false;
    lost();
  };
  const visibility = () => (document.visibilityState === "visible" ? gain() : lose());
  window.addEventListener("focus", gain);
  window.addEventListener("blur", lose);
  document.addEventListener("visibilitychange", visibility);
  return () => {
    window.removeEventListener("focus", gain);
    window.removeEventListener("blur", lose);
    document.removeEventListener("visibilitychange", visibility);
  };
}

// Runs the latest scheduled job `ms` after the last call.
export class Debounce {
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(private readonly ms: number) {}
  schedule(job: () => void): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      job();
    }, this.ms);
  }
  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
  get pending(): boolean {
    return this.timer !== null;
  }
}

export function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function idOf(r: unknown): string {
  if (!r || typeof r !== "object") return "";
  const o = r as Rec;
  const id = o._id ?? o.id;
  return typeof id === "string" ? id : typeof id === "number" ? String(id) : "";
}

export function titleOf(r: unknown, fallback = "Untitled"): string {
  if (!r || typeof r !== "object") return fallback;
  const o = r as Rec;
  for (const key of ["title", "name", "url"]) {
    const v = o[key];
    if (typeof v === "string" && v.trim()) return v.trim();
  }
  return fallback;
}

export const NOTE_TITLE_LIMIT = 96;

// A title for a note made from its text: the first non-empty line without
// its leading markdown marks (headings, quotes, list bullets and numbers,
// check boxes), white space collapsed, at most 96 characters.
export function titleFromText(text: string, fallback = "Untitled Note"): string {
  for (const raw of text.split(/\r?\n/)) {
    let line = raw.trim();
    for (;;) {
      const stripped = line.replace(/^(?:#{1,6}|>|[-*+]|\d+[.)]|\[[ xX]\])\s*/, "");
      if (stripped === line) break;
      line = stripped;
    }
    line = line.replace(/\s+/g, " ").trim();
    if (line) return [...line].slice(0, NOTE_TITLE_LIMIT).join("");
  }
  return fallback;
}

// A table listed by name for pickers and filters: ids first, then the
// records in slices of 500.
export async function loadNamedTable(c: Commands, tableName: string): Promise<Rec[]> {
  const page = await c.get_data({
    tableName,
    sortOptions: { field: "name", direction: "asc" },
    paginationOptions: { page: 1, pageSize: FLOATING_LIST_PAGE },
    includeIds: true,
    includeFacets: false,
  });
  return (await fetchAll(c.fetch_objects, tableName, page.orderedIds ?? [])) as Rec[];
}

export async function fetchRecords(c: Commands, tableName: string, ids: readonly string[]): Promise<Rec[]> {
  if (ids.length === 0) return [];
  const records = (await fetchAll(c.fetch_objects, tableName, ids)) as Rec[];
  // Keep the order asked for.
  const byId = new Map(records.map((r) => [idOf(r), r]));
  return ids.map((id) => byId.get(id)).filter((r): r is Rec => !!r);
}

// ---- Today's tasks ----------------------------------------------------------

export interface TodayTask {
  task: Rec;
  collection: string | null;
  logged: boolean;
}

function localDay(date: Date): string {
  const m = String(date.getMonth() + 1).padStart(2, "0");
  const d = String(date.getDate()).padStart(2, "0");
  return `${date.getFullYear()}-${m}-${d}`;
}

// The local day of a due date given as text (a day or a time) or as
// milliseconds since the epoch.
export function dueDay(value: unknown): string | null {
  if (typeof value === "number" && Number.isFinite(value)) return localDay(new Date(value));
  if (typeof value !== "string" || !value) return null;
  if (/^\d{4}-\d{2}-\d{2}$/.test(value)) return value;
  const parsed = new Date(value);
  return Number.isNaN(parsed.getTime()) ? null : localDay(parsed);
}

function dueDateOf(task: Rec): unknown {
  const t = task.task;
  if (t && typeof t === "object" && "dueDate" in t) return (t as Rec).dueDate;
  return task.dueDate;
}

export async function loadTodayTasks(c: Commands, now = new Date()): Promise<TodayTask[]> {
  const page = await c.get_data({
    tableName: "bookmarks",
    queryObject: {
      operator: "or",
      filters: [
        { field: "objectType", condition: "is", value: "task" },
        { field: "type", condition: "is", value: "task" },
      ],
    },
    paginationOptions: { page: 1, pageSize: FLOATING_LIST_PAGE },
    includeIds: true,
    includeFacets: false,
  });
  const tasks = (await fetchAll(c.fetch_objects, "bookmarks", page.orderedIds ?? [])) as Rec[];
  const today = localDay(now);
  const due = tasks.filter((t) => t.isDeleted !== true && dueDay(dueDateOf(t)) === today);
  if (due.length === 0) return [];

  const parentIds = [...new Set(due.map((t) => t.parent).filter((p): p is string => typeof p === "string" && p !== "0" && p !== ""))];
  const ids = due.map(idOf);
  const [collections, logIds] = await Promise.all([
    fetchRecords(c, "collections", parentIds).catch(() => [] as Rec[]),
    c
      .get_data({
        tableName: "log_book",
        queryObject: { field: "bookmarkId", condition: "includesAnyOf", value: ids },
        paginationOptions: { page: 1, pageSize: FLOATING_LIST_PAGE },
        includeIds: true,
        includeFacets: false,
      })
      .then((p) => p.orderedIds ?? [])
      .catch(() => [] as string[]),
  ]);
  const entries = (await fetchAll(c.fetch_objects, "log_book", logIds).catch(() => [])) as Rec[];
  const names = new Map(collections.map((r) => [idOf(r), titleOf(r, "")]));
  const logged = new Set(entries.map((e) => e.bookmarkId).filter((v): v is string => typeof v === "string"));
  return due.map((task) => ({
    task,
    collection: names.get(typeof task.parent === "string" ? task.parent : "") || null,
    logged: logged.has(idOf(task)),
  }));
}
