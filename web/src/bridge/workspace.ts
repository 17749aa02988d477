// Loads of the main window's workspace: the local data shown before any
// network traffic, and the snapshot rebuilt after a sync.

import type * as CommandsModule from "../commands";
import { fetchAll } from "./paging";

export type Commands = typeof CommandsModule;

export interface LocalData {
  manifest: unknown;
  settings: unknown[];
  collections: unknown[];
  tags: unknown[];
}

export interface WorkspaceSnapshot extends LocalData {
  facets: unknown;
}

async function loadTable(commands: Commands, tableName: string): Promise<unknown[]> {
  const page = await commands.get_data({
    tableName,
    sortOptions: { field: "createdAt", direction: "desc" },
    paginationOptions: { page: 1, pageSize: 10000 },
    includeFacets: false,
    includeIds: true,
  });
  return fetchAll(commands.fetch_objects, tableName, page.orderedIds ?? []);
}

export async function loadLocalData(commands: Commands): Promise<LocalData> {
  const manifest = await commands.get_read_manifest();
  const [settings, collections, tags] = await Promise.all([
    commands.list_user_settings(),
    loadTable(commands, "collections"),
    loadTable(commands, "tags"),
  ]);
  return { manifest, settings: Array.isArray(settings) ? settings : [], collections, tags };
}

// The facets are a nicety: their failure only leaves them empty.
export async function loadWorkspaceSnapshot(commands: Commands): Promise<WorkspaceSnapshot> {
  const manifest = await commands.get_read_manifest();
  const [collections, tags, facets] = await Promise.all([
    loadTable(commands, "collections"),
    loadTable(commands, "tags"),
    commands
      .get_data({
        tableName: "bookmarks",
        sortOptions: { field: "createdAt", direction: "desc" },
        paginationOptions: { page: 1, pageSize: 1 },
        includeFacets: true,
        includeIds: false,
        queryContext: { dashboard: "all" },
      })
      .then((page) => page.facets ?? null)
      .catch(() => null),
  ]);
  return { manifest, settings: [], collections, tags, facets };
}

export function bookmarkCount(manifest: unknown): number {
  const counts = (manifest as { counts?: Record<string, unknown> } | null)?.counts;
  const n = counts?.bookmarks;
  return typeof n === "number" ? n : 0;
}

export function anyRecords(manifest: unknown): boolean {
  const counts = (manifest as { counts?: Record<string, unknown> } | null)?.counts;
  return !!counts && Object.values(counts).some((n) => typeof n === "number" && n > 0);
}

// A revision that is missing, empty or 0 means the library was never read.
export function hasRevision(manifest: unknown): boolean {
  const revision = (manifest as { revision?: unknown } | null)?.revision;
  if (typeof revision === "number") return revision !== 0;
  return typeof revision === "string" && revision.length > 0 && revision !== "0";
}
