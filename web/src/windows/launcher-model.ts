// The launcher's state and behaviour, apart from its view: what each
// keystroke, Enter and Escape send to the host and what the list shows.
// Signals hold the state, so the view re-renders only what changed.

import { batch, computed, signal } from "@preact/signals";
import type { ClipboardEntry } from "../commands";
import { errorText } from "../ipc";
import {
  Debounce,
  fetchRecords,
  idOf,
  loadNamedTable,
  loadSettings,
  loadTodayTasks,
  newId,
  titleFromText,
  type Commands,
  type Rec,
  type TodayTask,
} from "./floating/common";

export const QUERY_DEBOUNCE_MS = 100;
export const COLOUR_DEBOUNCE_MS = 180;
// A search shows that it runs only once it has run this long: one answered
// sooner changes nothing on screen until its results come, since each frame
// drawn while the calls run delays their answers.
export const SLOW_SEARCH_MS = 150;
export const LIBRARY_LIMIT = 40;
export const CLIPBOARD_LIMIT = 20;
export const LOCAL_FILTER_LIMIT = 60;
export const SCOPED_PAGE_SIZE = 40;
export const IMAGE_PAGE_SIZE = 60;

export type LauncherMode = "search" | "images" | "today";
export type BuiltinId = "add-note" | "add-task" | "search-images" | "tasks-today";

export const BUILTINS: readonly { id: BuiltinId; title: string; hint: string }[] = [
  { id: "add-note", title: "Add Note", hint: "Write a new note" },
  { id: "add-task", title: "Add Task", hint: "Write a new task" },
  { id: "search-images", title: "Search Images", hint: "Browse images, by colour too" },
  { id: "tasks-today", title: "Tasks Due Today", hint: "What is due today" },
];

export type Entry =
  | { kind: "builtin"; key: string; id: BuiltinId; title: string; hint: string }
  | { kind: "tag" | "collection"; key: string; record: Rec; title: string; count: number }
  | { kind: "item"; key: string; id: string; title: string; subtitle: string; contentType: string }
  | { kind: "clip"; key: string; entry: ClipboardEntry; title: string };

export type ClipAction = "note" | "quote" | "copy";
export const CLIP_ACTIONS: readonly { id: ClipAction; title: string; keys: string }[] = [
  { id: "note", title: "Add as Note", keys: "↵" },
  { id: "quote", title: "Add as Quote", keys: "Ctrl ↵" },
  { id: "copy", title: "Copy", keys: "" },
];

// The palette of the image view's colour search.
export const IMAGE_COLOURS: readonly string[] = [
  "#e53935", "#fb8c00", "#fdd835", "#43a047", "#00acc1", "#1e88e5", "#8e24aa", "#ec407a",
  "#795548", "#9e9e9e", "#000000", "#ffffff",
];

export interface LauncherDeps {
  commands: Commands;
  hide(): Promise<void>;
  now?(): Date;
}

export interface KeyInput {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

// A query of the form "tags:<id> text" or "parent:<id> text".
export function scopedQuery(query: string): { field: "tags" | "parent"; id: string; text: string } | null {
  const m = /^(tags|parent):(\S+)(?:\s+([\s\S]*))?$/.exec(query.trim());
  if (!m) return null;
  return { field: m[1] as "tags" | "parent", id: m[2]!, text: (m[3] ?? "").trim() };
}

function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function countOf(facets: unknown, field: string, id: string): number {
  if (!facets || typeof facets !== "object") return 0;
  const f = (facets as Rec)[field];
  if (!f || typeof f !== "object") return 0;
  const n = (f as Rec)[id];
  return typeof n === "number" ? n : 0;
}

function builtinEntries(query: string): Entry[] {
  const q = query.trim().toLowerCase();
  return BUILTINS.filter((b) => !q || b.title.toLowerCase().includes(q)).map((b) => ({
    kind: "builtin" as const,
    key: `builtin:${b.id}`,
    ...b,
  }));
}

function hitEntry(hit: Rec): Entry {
  const id = idOf(hit);
  const bookmark = (hit.bookmark && typeof hit.bookmark === "object" ? hit.bookmark : {}) as Rec;
  const url = str(hit.url) || str(bookmark.url);
  const contentType = str(hit.contentType) || str(bookmark.type);
  const title = str(hit.title).trim() || str(bookmark.title).trim() || url || "Untitled";
  return { kind: "item", key: `item:${id}`, id, title, subtitle: url, contentType };
}

function clipEntry(entry: ClipboardEntry): Entry {
  const firstLine = entry.content.split(/\r?\n/).find((l) => l.trim()) ?? "";
  return { kind: "clip", key: `clip:${entry.id}`, entry, title: firstLine.trim().replace(/\s+/g, " ") || entry.content };
}

// User-timing marks around a search, for profiling the keystroke's path.
function mark(name: string): void {
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(name);
}

export class LauncherModel {
  readonly mode = signal<LauncherMode>("search");
  readonly query = signal("");
  readonly entries = signal<Entry[]>(builtinEntries(""));
  readonly selected = signal(0);
  readonly actionsOpen = signal(false);
  readonly actionIndex = signal(0);
  readonly busy = signal(false);
  // Busy for SLOW_SEARCH_MS in the search view: the spinner's cue.
  readonly slowSearch = signal(false);
  readonly error = signal("");
  // The query whose results the list shows.
  readonly shownQuery = signal("");

  readonly colour = signal<string | null>(null);
  readonly images = signal<Rec[]>([]);
  readonly imageIndex = signal(0);
  readonly today = signal<TodayTask[]>([]);
  readonly todayIndex = signal(0);

  readonly selectedEntry = computed(() => this.entries.value[this.selected.value] ?? null);

  private tags: Rec[] = [];
  private collections: Rec[] = [];
  private facets: unknown = null;
  private listsStale = true;
  private listsLoading: Promise<void> | null = null;
  private seq = 0;
  private imageSeq = 0;
  private readonly queryDebounce = new Debounce(QUERY_DEBOUNCE_MS);
  private readonly colourDebounce = new Debounce(COLOUR_DEBOUNCE_MS);
  private readonly slowTimer = new Debounce(SLOW_SEARCH_MS);

  constructor(private readonly deps: LauncherDeps) {}

  private get c(): Commands {
    return this.deps.commands;
  }

  // Shown for the first time: settings, the empty search, and the lists.
  async start(): Promise<void> {
    this.reset();
    await Promise.all([loadSettings(this.c), this.search(""), this.loadLists()]);
  }

  // Each focus gain starts afresh; the lists are reloaded at the next "#"
  // or "@" query.
  async focusGained(): Promise<void> {
    this.reset();
    this.listsStale = true;
    await Promise.all([loadSettings(this.c), this.search("")]);
  }

  reset(): void {
    this.queryDebounce.cancel();
    this.colourDebounce.cancel();
    batch(() => {
      this.mode.value = "search";
      this.query.value = "";
      this.selected.value = 0;
      this.actionsOpen.value = false;
      this.actionIndex.value = 0;
      this.error.value = "";
      this.entries.value = builtinEntries("");
    });
  }

  setQuery(query: string): void {
    batch(() => {
      this.query.value = query;
      this.actionsOpen.value = false;
    });
    this.queryDebounce.schedule(() => void this.search(query));
  }

  // Runs one query now; answers that come back after a later query started
  // are dropped.
  async search(query: string): Promise<void> {
    const seq = ++this.seq;
    const current = () => seq === this.seq;
    const trimmed = query.trim();
    mark("launcher-search");
    this.busy.value = true;
    this.slowTimer.schedule(() => {
      if (current()) this.slowSearch.value = true;
    });
    try {
      let entries: Entry[];
      if (trimmed.startsWith("#") || trimmed.startsWith("@")) {
        if (this.listsStale) await this.loadLists();
        entries = this.localFilter(trimmed);
      } else {
        const scoped = scopedQuery(trimmed);
        if (scoped) entries = await this.scopedSearch(scoped);
        else entries = await this.textSearch(trimmed);
      }
      if (!current()) return;
      mark("launcher-answered");
      batch(() => {
        this.entries.value = entries;
        this.selected.value = 0;
        this.error.value = "";
        this.shownQuery.value = query;
      });
    } catch (error) {
      if (!current()) return;
      batch(() => {
        this.entries.value = builtinEntries(trimmed);
        this.selected.value = 0;
        this.error.value = errorText(error);
        this.shownQuery.value = query;
      });
    } finally {
      if (current()) {
        this.slowTimer.cancel();
        batch(() => {
          this.busy.value = false;
          this.slowSearch.value = false;
        });
      }
    }
  }

  private async textSearch(trimmed: string): Promise<Entry[]> {
    const [hits, clips] = await Promise.all([
      this.c.search_library(trimmed, LIBRARY_LIMIT),
      this.c.search_clipboard(trimmed, CLIPBOARD_LIMIT).catch(() => [] as ClipboardEntry[]),
    ]);
    return [
      ...builtinEntries(trimmed),
      ...(Array.isArray(hits) ? hits : []).map((h) => hitEntry(h as Rec)),
      ...(Array.isArray(clips) ? clips : []).map(clipEntry),
    ];
  }

  private async scopedSearch(scoped: { field: "tags" | "parent"; id: string; text: string }): Promise<Entry[]> {
    const filter =
      scoped.field === "tags"
        ? { field: "tags", condition: "includes", value: scoped.id }
        : { field: "parent", condition: "is", value: scoped.id };
    const page = await this.c.get_data({
      tableName: "bookmarks",
      queryObject: filter,
      search: scoped.text,
      sortOptions: { field: "createdAt", direction: "desc" },
      paginationOptions: { page: 1, pageSize: SCOPED_PAGE_SIZE },
      includeIds: true,
      includeFacets: false,
    });
    const records = await fetchRecords(this.c, "bookmarks", page.orderedIds ?? []);
    return records.map((r) => hitEntry({ ...r, id: idOf(r), contentType: r.type }));
  }

  private localFilter(trimmed: string): Entry[] {
    const kind = trimmed.startsWith("#") ? "tag" : "collection";
    const words = trimmed.slice(1).trim().toLowerCase();
    const source = kind === "tag" ? this.tags : this.collections;
    const out: Entry[] = [];
    for (const record of source) {
      const name = str(record.name) || str(record.title);
      if (words && !name.toLowerCase().includes(words)) continue;
      const id = idOf(record);
      out.push({
        kind,
        key: `${kind}:${id}`,
        record,
        title: name || id,
        count: countOf(this.facets, kind === "tag" ? "tags" : "parent", id),
      });
      if (out.length >= LOCAL_FILTER_LIMIT) break;
    }
    return out;
  }

  // Tags and collections with the bookmark counts; one load at a time.
  loadLists(): Promise<void> {
    if (this.listsLoading) return this.listsLoading;
    this.listsStale = false;
    this.listsLoading = (async () => {
      try {
        const [tags, collections, facets] = await Promise.all([
          loadNamedTable(this.c, "tags"),
          loadNamedTable(this.c, "collections"),
          this.c
            .get_data({
              tableName: "bookmarks",
              paginationOptions: { page: 1, pageSize: 1 },
              includeFacets: true,
              includeIds: false,
            })
            .then((p) => p.facets ?? null)
            .catch(() => null),
        ]);
        this.tags = tags.filter((t) => t.isDeleted !== true);
        this.collections = collections.filter((t) => t.isDeleted !== true);
        this.facets = facets;
      } catch (error) {
        this.listsStale = true;
        console.warn("Loading tags and collections failed", error);
      } finally {
        this.listsLoading = null;
      }
    })();
    return this.listsLoading;
  }

  // ---- Choosing -----------------------------------------------------------

  select(index: number): void {
    const n = this.entries.value.length;
    if (n === 0) return;
    this.selected.value = Math.max(0, Math.min(n - 1, index));
    this.actionsOpen.value = false;
  }

  move(delta: number): void {
    if (this.actionsOpen.value) {
      const n = CLIP_ACTIONS.length;
      this.actionIndex.value = (this.actionIndex.value + delta + n) % n;
      return;
    }
    const n = this.entries.value.length;
    if (n === 0) return;
    this.selected.value = (this.selected.value + delta + n) % n;
  }

  async activate(index = this.selected.value): Promise<void> {
    const entry = this.entries.value[index];
    if (!entry) return;
    this.selected.value = index;
    try {
      switch (entry.kind) {
        case "builtin":
          return await this.runBuiltin(entry.id);
        case "tag":
        case "collection": {
          const prefix = entry.kind === "tag" ? "tags:" : "parent:";
          this.setQuery(`${prefix}${idOf(entry.record)} `);
          return;
        }
        case "clip":
          try {
            await this.c.copy_clipboard_item(entry.entry.id);
          } catch (error) {
            console.warn("Copying the entry failed", error);
          }
          await this.deps.hide().catch(() => {});
          return;
        case "item":
          await this.c.open_library_item_in_app(entry.id);
          return;
      }
    } catch (error) {
      this.error.value = errorText(error);
    }
  }

  private async runBuiltin(id: BuiltinId): Promise<void> {
    switch (id) {
      case "add-note":
        await this.c.open_composer("note");
        return;
      case "add-task":
        await this.c.open_composer("task");
        return;
      case "search-images":
        await this.openImages();
        return;
      case "tasks-today":
        await this.openToday();
        return;
    }
  }

  openActions(): boolean {
    if (this.selectedEntry.value?.kind !== "clip") return false;
    batch(() => {
      this.actionsOpen.value = true;
      this.actionIndex.value = 0;
    });
    return true;
  }

  // A clipboard entry's actions: a note or a quote made of its text, shown
  // in the main window; or a copy.
  async runClipAction(action: ClipAction): Promise<string | null> {
    const entry = this.selectedEntry.value;
    this.actionsOpen.value = false;
    if (entry?.kind !== "clip") return null;
    if (action === "copy") {
      await this.activate();
      return null;
    }
    const id = newId();
    const now = (this.deps.now?.() ?? new Date()).toISOString();
    const text = entry.entry.content;
    try {
      await this.c.mutate({
        object: "bookmarks",
        operation: "create",
        data: {
          _id: id,
          objectType: "note",
          type: action,
          title: titleFromText(text),
          note: text,
          parent: "0",
          tags: [],
          color: "gray",
          createdAt: now,
          updatedAt: now,
          isDeleted: false,
          isArchived: false,
        },
      });
      await this.c.open_library_item_in_app(id);
      return id;
    } catch (error) {
      this.error.value = errorText(error);
      return null;
    }
  }

  // ---- Images and today's tasks --------------------------------------------

  async openImages(): Promise<void> {
    batch(() => {
      this.mode.value = "images";
      this.imageIndex.value = 0;
      this.colour.value = null;
    });
    await this.loadImages(null);
  }

  setColour(colour: string | null): void {
    this.colour.value = colour;
    this.colourDebounce.schedule(() => void this.loadImages(colour));
  }

  private async loadImages(colour: string | null): Promise<void> {
    const seq = ++this.imageSeq;
    const typeFilter = { field: "type", condition: "is", value: "image" };
    const queryObject = colour
      ? {
          operator: "and",
          filters: [typeFilter, { field: "imageColor", value: { color: colour, colorSpace: "Lab", accuracy: 80 } }],
        }
      : typeFilter;
    this.busy.value = true;
    try {
      const page = await this.c.get_data({
        tableName: "bookmarks",
        queryObject,
        sortOptions: { field: "createdAt", direction: "desc" },
        paginationOptions: { page: 1, pageSize: IMAGE_PAGE_SIZE },
        queryContext: { dashboard: "images", location: "launcher" },
        includeIds: true,
      });
      const records = await fetchRecords(this.c, "bookmarks", page.orderedIds ?? []);
      if (seq !== this.imageSeq) return;
      batch(() => {
        this.images.value = records;
        this.imageIndex.value = 0;
        this.error.value = "";
      });
    } catch (error) {
      if (seq === this.imageSeq) this.error.value = errorText(error);
    } finally {
      if (seq === this.imageSeq) this.busy.value = false;
    }
  }

  async openToday(): Promise<void> {
    batch(() => {
      this.mode.value = "today";
      this.todayIndex.value = 0;
      this.today.value = [];
    });
    this.busy.value = true;
    try {
      this.today.value = await loadTodayTasks(this.c, this.deps.now?.() ?? new Date());
      this.error.value = "";
    } catch (error) {
      this.error.value = errorText(error);
    } finally {
      this.busy.value = false;
    }
  }

  async openRecord(id: string): Promise<void> {
    try {
      await this.c.open_library_item_in_app(id);
    } catch (error) {
      this.error.value = errorText(error);
    }
  }

  backToSearch(): void {
    this.colourDebounce.cancel();
    this.mode.value = "search";
  }

  // ---- Keys ------------------------------------------------------------------

  // Escape: closes the actions menu, leaves the image and today views, or
  // hides the launcher.
  async escape(): Promise<void> {
    if (this.mode.value !== "search") return this.backToSearch();
    if (this.actionsOpen.value) {
      this.actionsOpen.value = false;
      return;
    }
    await this.deps.hide().catch(() => {});
  }

  // Answers whether the key was used.
  handleKey(k: KeyInput): boolean {
    const mod = !!(k.ctrlKey || k.metaKey);
    if (k.key === "Escape") {
      void this.escape();
      return true;
    }
    if (this.mode.value === "images") return this.gridKey(k, this.images.value, this.imageIndex);
    if (this.mode.value === "today")
      return this.gridKey(k, this.today.value.map((t) => t.task), this.todayIndex);
    switch (k.key) {
      case "ArrowDown":
        this.move(1);
        return true;
      case "ArrowUp":
        this.move(-1);
        return true;
      case "Tab":
        return this.actionsOpen.value ? (this.actionsOpen.value = false, true) : this.openActions();
      case "k":
      case "K":
        return mod ? this.openActions() : false;
      case "Enter": {
        const entry = this.selectedEntry.value;
        if (entry?.kind === "clip" && (this.actionsOpen.value || mod)) {
          const action = mod ? "quote" : CLIP_ACTIONS[this.actionIndex.value]!.id;
          void this.runClipAction(action);
        } else {
          // A pending query runs first, so Enter acts on what was typed.
          if (this.queryDebounce.pending) {
            this.queryDebounce.cancel();
            void this.search(this.query.value).then(() => this.activate(0));
          } else void this.activate();
        }
        return true;
      }
    }
    return false;
  }

  private gridKey(k: KeyInput, list: Rec[], index: { value: number }): boolean {
    const n = list.length;
    const step = this.mode.value === "images" ? 4 : 1;
    const go = (d: number) => {
      if (n) index.value = Math.max(0, Math.min(n - 1, index.value + d));
      return true;
    };
    switch (k.key) {
      case "ArrowRight":
        return step > 1 ? go(1) : false;
      case "ArrowLeft":
        return step > 1 ? go(-1) : false;
      case "ArrowDown":
        return go(step);
      case "ArrowUp":
        return go(-step);
      case "Enter": {
        const record = list[index.value];
        if (record) void this.openRecord(idOf(record));
        return true;
      }
    }
    return false;
  }
}
