// The menu-bar panel's state and behaviour, apart from its view: the
// pinned and recent dashboards, today's tasks and a library search, each
// entry opening its place in the main window.

import { batch, computed, signal } from "@preact/signals";
import { errorText } from "../ipc";
import {
  Debounce,
  fetchRecords,
  idOf,
  loadSettings,
  loadTodayTasks,
  titleOf,
  type Commands,
  type Rec,
} from "./floating/common";

export const MENUBAR_SEARCH_DEBOUNCE_MS = 120;
export const MENUBAR_SEARCH_LIMIT = 40;
export const RECENT_LIMIT = 50;

export type MenubarTab = "pinned" | "recent" | "today";
export const TABS: readonly { id: MenubarTab; title: string }[] = [
  { id: "pinned", title: "Pinned" },
  { id: "recent", title: "Recent" },
  { id: "today", title: "Today" },
];

export type PanelEntry =
  | { kind: "collection"; key: string; id: string; title: string; smart: boolean }
  | { kind: "tag"; key: string; id: string; title: string }
  | { kind: "type"; key: string; name: string; title: string }
  | { kind: "item"; key: string; id: string; title: string; subtitle: string };

export interface MenubarDeps {
  commands: Commands;
  hide(): Promise<void>;
  now?(): Date;
}

// The main window's route of a dashboard entry; ids and names URL-encoded.
export function routeOf(entry: PanelEntry): string | null {
  switch (entry.kind) {
    case "collection":
      return `/${entry.smart ? "smart_collection" : "collection"}/${encodeURIComponent(entry.id)}`;
    case "tag":
      return `/tag/${encodeURIComponent(entry.id)}`;
    case "type":
      return `/${encodeURIComponent(entry.name)}`;
    case "item":
      return null;
  }
}

function ids(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  const out: string[] = [];
  for (const v of list) {
    const id = typeof v === "string" ? v : idOf(v);
    if (id && !out.includes(id)) out.push(id);
  }
  return out;
}

function names(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return [...new Set(list.map((v) => (typeof v === "string" ? v : titleOf(v, ""))).filter(Boolean))];
}

function isSmart(r: Rec): boolean {
  return r.isSmart === true || r.smart === true || r.type === "smart_collection" || r.objectType === "smart_collection";
}

function typeTitle(name: string): string {
  return name ? name[0]!.toUpperCase() + name.slice(1).replace(/[_-]+/g, " ") : name;
}

function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

// What a group of dashboards names: ids of collections, tags, bookmarks
// and notes, and type names.
interface Group {
  collections: string[];
  tags: string[];
  types: string[];
  items: string[];
}

function groupOf(source: unknown): Group {
  const s = (source && typeof source === "object" ? source : {}) as Rec;
  return {
    collections: ids(s.collections),
    tags: ids(s.tags),
    types: names(s.types),
    items: [...new Set([...ids(s.bookmarks), ...ids(s.notes)])],
  };
}

export function pinnedGroup(settings: Rec[]): Group {
  const sidebar = settings.find((r) => (r.key ?? r._id) === "sidebar")?.value;
  const pinned = sidebar && typeof sidebar === "object" ? (sidebar as Rec).pinned : undefined;
  return groupOf(pinned);
}

function itemEntry(r: Rec): PanelEntry {
  const id = idOf(r);
  const bookmark = (r.bookmark && typeof r.bookmark === "object" ? r.bookmark : {}) as Rec;
  return {
    kind: "item",
    key: `item:${id}`,
    id,
    title: titleOf(r, "") || titleOf(bookmark),
    subtitle: str(r.url) || str(bookmark.url) || str(r.contentType) || str(r.type),
  };
}

export class MenubarModel {
  readonly tab = signal<MenubarTab>("pinned");
  readonly pinned = signal<PanelEntry[]>([]);
  readonly recent = signal<PanelEntry[]>([]);
  readonly today = signal<PanelEntry[]>([]);
  readonly search = signal("");
  readonly results = signal<PanelEntry[]>([]);
  readonly selected = signal(0);
  readonly loading = signal(false);
  readonly error = signal("");

  readonly visible = computed<PanelEntry[]>(() => {
    if (this.search.value.trim()) return this.results.value;
    return this.tab.value === "pinned" ? this.pinned.value : this.tab.value === "recent" ? this.recent.value : this.today.value;
  });

  private seq = 0;
  private loadSeq = 0;
  private readonly debounce = new Debounce(MENUBAR_SEARCH_DEBOUNCE_MS);

  constructor(private readonly deps: MenubarDeps) {}

  private get c(): Commands {
    return this.deps.commands;
  }

  // Shown and each focus gain: back to the pinned tab with fresh data.
  async refresh(): Promise<void> {
    const seq = ++this.loadSeq;
    this.debounce.cancel();
    batch(() => {
      this.tab.value = "pinned";
      this.search.value = "";
      this.results.value = [];
      this.selected.value = 0;
      this.error.value = "";
      this.loading.value = true;
    });
    try {
      const [settings, recent] = await Promise.all([
        loadSettings(this.c),
        this.c.get_recent_dashboards(RECENT_LIMIT).catch((error) => {
          this.error.value = errorText(error);
          return null;
        }),
      ]);
      const [pinned, recents, today] = await Promise.all([
        this.entriesOf(pinnedGroup(settings)),
        this.entriesOf(groupOf(recent)),
        loadTodayTasks(this.c, this.deps.now?.() ?? new Date()).catch(() => []),
      ]);
      if (seq !== this.loadSeq) return;
      batch(() => {
        this.pinned.value = pinned;
        this.recent.value = recents;
        this.today.value = today.map((t) => ({
          kind: "item" as const,
          key: `item:${idOf(t.task)}`,
          id: idOf(t.task),
          title: titleOf(t.task),
          subtitle: [t.collection, t.logged ? "done" : ""].filter(Boolean).join(" · "),
        }));
      });
    } catch (error) {
      if (seq === this.loadSeq) this.error.value = errorText(error);
    } finally {
      if (seq === this.loadSeq) this.loading.value = false;
    }
  }

  private async entriesOf(group: Group): Promise<PanelEntry[]> {
    const [collections, tags, items] = await Promise.all([
      fetchRecords(this.c, "collections", group.collections),
      fetchRecords(this.c, "tags", group.tags),
      fetchRecords(this.c, "bookmarks", group.items),
    ]);
    const live = (r: Rec) => r.isDeleted !== true;
    return [
      ...collections.filter(live).map((r) => ({
        kind: "collection" as const,
        key: `collection:${idOf(r)}`,
        id: idOf(r),
        title: titleOf(r),
        smart: isSmart(r),
      })),
      ...tags.filter(live).map((r) => ({ kind: "tag" as const, key: `tag:${idOf(r)}`, id: idOf(r), title: titleOf(r) })),
      ...group.types.map((name) => ({ kind: "type" as const, key: `type:${name}`, name, title: typeTitle(name) })),
      ...items.filter(live).map(itemEntry),
    ];
  }

  setTab(tab: MenubarTab): void {
    batch(() => {
      this.tab.value = tab;
      this.selected.value = 0;
    });
  }

  setSearch(text: string): void {
    batch(() => {
      this.search.value = text;
      this.selected.value = 0;
    });
    this.debounce.schedule(() => void this.runSearch(text));
  }

  private async runSearch(text: string): Promise<void> {
    const seq = ++this.seq;
    const trimmed = text.trim();
    if (!trimmed) {
      this.results.value = [];
      return;
    }
    try {
      const hits = await this.c.search_library(trimmed, MENUBAR_SEARCH_LIMIT);
      if (seq !== this.seq) return;
      batch(() => {
        this.results.value = (Array.isArray(hits) ? hits : []).map((h) => itemEntry(h as Rec));
        this.selected.value = 0;
        this.error.value = "";
      });
    } catch (error) {
      if (seq === this.seq) this.error.value = errorText(error);
    }
  }

  async open(entry: PanelEntry | undefined = this.visible.value[this.selected.value]): Promise<void> {
    if (!entry) return;
    try {
      if (entry.kind === "item") await this.c.open_library_item_in_app(entry.id);
      else await this.c.open_route_in_app(routeOf(entry)!);
    } catch (error) {
      this.error.value = errorText(error);
    }
  }

  close(): Promise<void> {
    return this.deps.hide().catch(() => {});
  }

  handleKey(key: string): boolean {
    const n = this.visible.value.length;
    switch (key) {
      case "Escape":
        void this.close();
        return true;
      case "ArrowDown":
        if (n) this.selected.value = (this.selected.value + 1) % n;
        return true;
      case "ArrowUp":
        if (n) this.selected.value = (this.selected.value - 1 + n) % n;
        return true;
      case "Enter":
        void this.open();
        return true;
    }
    return false;
  }
}
