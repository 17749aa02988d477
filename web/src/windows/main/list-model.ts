// The library list's data: which records a view asks for (the scope from
// the route, the search text, the filters chosen in the bar, the sort) as a
// get_data request, and the pages of the answer, loaded only when a row of
// them comes into sight. A list of 100,000 records costs the pages the user
// scrolled past, never the whole list.
// Single-threaded (the page's script thread).

import { batch, signal } from "@preact/signals";
import type { LibraryRecord } from "./app";
import type { LibraryScope } from "./routes";

export const PAGE_SIZE = 50;
export const FACET_FIELDS = ["tags", "type", "objectType", "parent"];

export interface SortChoice {
  label: string;
  field: string;
  direction: "asc" | "desc";
}

export const SORTS: SortChoice[] = [
  { label: "Newest first", field: "createdAt", direction: "desc" },
  { label: "Oldest first", field: "createdAt", direction: "asc" },
  { label: "Recently updated", field: "updatedAt", direction: "desc" },
  { label: "Title A–Z", field: "title", direction: "asc" },
];

export interface ListQuery {
  scope: LibraryScope;
  search: string;
  // Filters chosen in the bar, on top of the scope.
  type: string | null;
  tag: string | null;
  kind: string | null;
  sort: number; // index into SORTS
}

export interface DataRequester {
  request<T = unknown>(type: string, fields?: Record<string, unknown>): Promise<T>;
}

type Filter = Record<string, unknown>;

// The ids below a collection, itself included, so that a collection shows
// what its sub-collections hold too.
export function collectionFamily(id: string, collections: readonly LibraryRecord[]): string[] {
  const children = new Map<string, string[]>();
  for (const c of collections) {
    const parent = typeof c.parent === "string" ? c.parent : null;
    if (!parent) continue;
    const list = children.get(parent) ?? [];
    list.push(c._id);
    children.set(parent, list);
  }
  const out: string[] = [];
  const seen = new Set<string>();
  const walk = [id];
  while (walk.length) {
    const next = walk.pop()!;
    if (seen.has(next)) continue;
    seen.add(next);
    out.push(next);
    walk.push(...(children.get(next) ?? []));
  }
  return out;
}

function scopeFilters(scope: LibraryScope, collections: readonly LibraryRecord[]): Filter[] {
  switch (scope.kind) {
    case "objectType":
      return [{ field: "objectType", condition: "is", value: scope.value }];
    case "type":
      return [{ field: "type", condition: "is", value: scope.value }];
    case "tag":
      return [{ field: "tags", condition: "includes", value: scope.id }];
    case "collection": {
      const record = collections.find((c) => c._id === scope.id);
      const saved = record && (record.queryObject ?? record.query);
      if (scope.smart && saved && typeof saved === "object") return [saved as Filter];
      return [{ field: "parent", condition: "isAnyOf", value: collectionFamily(scope.id, collections) }];
    }
    default:
      return [];
  }
}

export function dashboardOf(scope: LibraryScope): string {
  return scope.kind === "trash" ? "trash" : scope.kind === "archive" ? "archive" : "all";
}

export function buildListRequest(
  query: ListQuery,
  collections: readonly LibraryRecord[],
  page: number,
  withFacets: boolean,
): Record<string, unknown> {
  const filters = scopeFilters(query.scope, collections);
  if (query.kind) filters.push({ field: "objectType", condition: "is", value: query.kind });
  if (query.type) filters.push({ field: "type", condition: "is", value: query.type });
  if (query.tag) filters.push({ field: "tags", condition: "includes", value: query.tag });
  const sort = SORTS[query.sort] ?? SORTS[0]!;
  const request: Record<string, unknown> = {
    tableName: "bookmarks",
    sortOptions: { field: sort.field, direction: sort.direction },
    paginationOptions: { page, pageSize: PAGE_SIZE },
    queryContext: { dashboard: dashboardOf(query.scope), location: "library" },
    includeIds: true,
    includeFacets: withFacets,
  };
  if (withFacets) request.facetFields = FACET_FIELDS;
  if (query.search.trim()) request.search = query.search.trim();
  if (filters.length) request.queryObject = { query: { operator: "and", filters } };
  return request;
}

export type Facets = Record<string, Record<string, number>>;

interface PageAnswer {
  orderedIds?: string[];
  total?: number;
  facets?: Facets;
  performance?: { totalMs?: number };
}

// The first page of the latest view: how long get_data took inside the
// host and as the page saw it (the benchmark compares the paint with them).
export interface LoadTiming {
  hostMs: number | null;
  roundTripMs: number;
  // The records of the page (fetch_objects) as the page saw it; 0 when
  // every record was at hand.
  fetchMs: number;
  // How many of the page's records were asked for.
  fetched: number;
  // When the load began and when its page was handed to the screen
  // (performance.now()).
  startedAt: number;
  readyAt: number;
}

// Records kept for the next views (a filter clicked back and forth shows
// the records it read before without asking again), at most this many.
export const REUSED_RECORDS = 2000;

// The pages of one list. `query` changes start a new generation; answers
// of an older generation are dropped. Records read since the library last
// changed are reused by later views; a change forgets them all.
export class ListModel {
  readonly total = signal<number | null>(null);
  readonly facets = signal<Facets>({});
  readonly error = signal<string | null>(null);
  readonly loading = signal(false);
  // Bumped when records arrive, so rows re-read them.
  readonly revision = signal(0);
  readonly timing = signal<LoadTiming | null>(null);
  // The view whose first page is shown (a JSON text of its query).
  readonly loadedView = signal<string | null>(null);

  private ids = new Map<number, string[]>();
  // The records of the rows shown.
  private records = new Map<string, LibraryRecord>();
  // Records read since the last change, oldest first (see REUSED_RECORDS).
  private reusable = new Map<string, LibraryRecord>();
  private inFlight = new Set<number>();
  private generation = 0;
  private query: ListQuery | null = null;
  private collections: readonly LibraryRecord[] = [];

  constructor(private readonly data: DataRequester) {}

  // A new view, or with `changed` the same one after a change in the
  // library: page 1 with its facets. A new view empties the list until its
  // page is there; after a change the rows stay until the new ones come,
  // and no record read before the change is reused.
  async load(query: ListQuery, collections: readonly LibraryRecord[], changed = false): Promise<void> {
    const generation = ++this.generation;
    this.query = query;
    this.collections = collections;
    this.inFlight.clear();
    if (changed) this.forget();
    batch(() => {
      if (!changed) {
        this.ids = new Map();
        this.records = new Map();
        this.total.value = null;
      }
      this.loading.value = true;
    });
    const started = performance.now();
    try {
      const answer = await this.data.request<PageAnswer>("GET_DATA", {
        request: buildListRequest(query, collections, 1, true),
      });
      if (generation !== this.generation) return;
      const fetchStarted = performance.now();
      const ids = answer?.orderedIds ?? [];
      const missing = ids.filter((id) => !this.reusable.has(id));
      const fetched = await this.fetch(missing);
      if (generation !== this.generation) return;
      const fetchMs = missing.length ? performance.now() - fetchStarted : 0;
      const records = this.pick(ids, fetched);
      this.remember(records.values());
      const timing: LoadTiming = {
        hostMs: typeof answer?.performance?.totalMs === "number" ? answer.performance.totalMs : null,
        roundTripMs: fetchStarted - started,
        fetchMs,
        fetched: missing.length,
        startedAt: started,
        readyAt: performance.now(),
      };
      batch(() => {
        this.ids = new Map([[1, ids]]);
        this.records = records;
        this.total.value = typeof answer?.total === "number" ? answer.total : ids.length;
        this.facets.value = answer?.facets ?? {};
        this.error.value = null;
        this.timing.value = timing;
        this.loadedView.value = JSON.stringify(query);
        this.revision.value++;
        this.loading.value = false;
      });
    } catch (error) {
      if (generation === this.generation)
        batch(() => {
          this.error.value = error instanceof Error ? error.message : String(error);
          this.loading.value = false;
        });
    }
  }

  // Asks for the pages that hold rows first..last (inclusive) when missing.
  ensureRows(first: number, last: number): void {
    if (!this.query || this.total.value === null) return;
    const lastRow = Math.min(last, this.total.value - 1);
    for (let page = Math.floor(first / PAGE_SIZE) + 1; page <= Math.floor(lastRow / PAGE_SIZE) + 1; page++) {
      if (!this.ids.has(page) && !this.inFlight.has(page)) void this.loadPage(page);
    }
  }

  private async loadPage(page: number): Promise<void> {
    const generation = this.generation;
    const query = this.query!;
    this.inFlight.add(page);
    try {
      const answer = await this.data.request<PageAnswer>("GET_DATA", {
        request: buildListRequest(query, this.collections, page, false),
      });
      if (generation !== this.generation) return;
      const ids = answer?.orderedIds ?? [];
      const fetched = await this.fetch(ids.filter((id) => !this.reusable.has(id)));
      if (generation !== this.generation) return;
      const records = this.pick(ids, fetched);
      this.remember(records.values());
      for (const [id, record] of records) this.records.set(id, record);
      this.ids.set(page, ids);
      this.revision.value++;
    } catch (error) {
      if (generation === this.generation) this.error.value = error instanceof Error ? error.message : String(error);
    } finally {
      this.inFlight.delete(page);
    }
  }

  // Forgets the records read so far (the library changed); the rows shown
  // keep theirs until the list reads again.
  forget(): void {
    this.reusable.clear();
  }

  // The records of `ids`: those just fetched, else those kept.
  private pick(ids: readonly string[], fetched: readonly LibraryRecord[]): Map<string, LibraryRecord> {
    const got = new Map(fetched.map((r) => [r._id, r]));
    const out = new Map<string, LibraryRecord>();
    for (const id of ids) {
      const record = got.get(id) ?? this.reusable.get(id);
      if (record) out.set(id, record);
    }
    return out;
  }

  // Keeps records for reuse, the latest last; the oldest go past the limit.
  private remember(records: Iterable<LibraryRecord>): void {
    for (const r of records) {
      this.reusable.delete(r._id);
      this.reusable.set(r._id, r);
    }
    for (const id of this.reusable.keys()) {
      if (this.reusable.size <= REUSED_RECORDS) break;
      this.reusable.delete(id);
    }
  }

  private async fetch(ids: string[]): Promise<LibraryRecord[]> {
    if (!ids.length) return [];
    const records = await this.data.request<unknown[]>("FETCH_OBJECTS", { request: { tableName: "bookmarks", ids } });
    return (Array.isArray(records) ? records : []).filter(
      (r): r is LibraryRecord => !!r && typeof r === "object" && typeof (r as LibraryRecord)._id === "string",
    );
  }

  // The record of row `index`, or undefined while its page loads.
  recordAt(index: number): LibraryRecord | undefined {
    const page = Math.floor(index / PAGE_SIZE) + 1;
    const id = this.ids.get(page)?.[index % PAGE_SIZE];
    return id ? this.records.get(id) : undefined;
  }

  idAt(index: number): string | undefined {
    return this.ids.get(Math.floor(index / PAGE_SIZE) + 1)?.[index % PAGE_SIZE];
  }

  // How many pages are held (the virtualisation check of the tests).
  get loadedPages(): number {
    return this.ids.size;
  }
}
