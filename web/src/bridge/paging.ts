// The main window's paged data requests: bounds on page and page size, the
// similar-items path and the rewriting of filters before they reach the
// host. Pure functions apart from the commands they are handed.

import type { GetDataRequest, GetDataResult, SimilarRequest } from "../commands";
import type { JsonValue } from "../ipc";

export const DEFAULT_PAGE_SIZE = 50;
export const MAX_PAGE_SIZE = 200;

function usable(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : null;
}

// Page at least 1; page size 50 when missing or zero, then kept in 1..200.
export function boundedPagination(given: unknown): { page: number; pageSize: number } {
  if (!given || typeof given !== "object") return { page: 1, pageSize: DEFAULT_PAGE_SIZE };
  const { page, pageSize } = given as { page?: unknown; pageSize?: unknown };
  const p = Math.max(1, Math.trunc(usable(page) ?? 1));
  const size = Math.trunc(usable(pageSize) ?? DEFAULT_PAGE_SIZE);
  return { page: p, pageSize: Math.min(MAX_PAGE_SIZE, Math.max(1, size)) };
}

type Json = { [key: string]: unknown };
const isObject = (v: unknown): v is Json => !!v && typeof v === "object" && !Array.isArray(v);

const DAY = /^\d{4}-\d{2}-\d{2}$/;

function nextDay(day: string): string {
  const date = new Date(`${day}T00:00:00Z`);
  date.setUTCDate(date.getUTCDate() + 1);
  return date.toISOString().slice(0, 10);
}

// A whole day asked of a date field becomes the half-open range of that day,
// so that records stored with a time of day still match.
function rewriteFilter(node: unknown): unknown {
  if (Array.isArray(node)) return node.map(rewriteFilter);
  if (!isObject(node)) return node;
  const out: Json = {};
  for (const [key, value] of Object.entries(node)) out[key] = rewriteFilter(value);
  const condition = out.condition ?? "is";
  if (
    out.fieldType === "date" &&
    typeof out.field === "string" &&
    typeof out.value === "string" &&
    DAY.test(out.value) &&
    (condition === "is" || condition === "equals")
  ) {
    const field = out.field;
    return {
      operator: "and",
      filters: [
        { field, condition: "onOrAfter", value: out.value, fieldType: "date" },
        { field, condition: "before", value: nextDay(out.value), fieldType: "date" },
      ],
    };
  }
  return out;
}

export function rewriteFilters<T>(tree: T): T {
  return rewriteFilter(tree) as T;
}

// The id asked for by a "similarItems" or "similarImages" filter, if any.
export function similarFilter(queryObject: unknown): { id: string; type: "image" | "bookmark" } | null {
  if (!isObject(queryObject)) return null;
  const query = queryObject.query;
  if (!isObject(query) || !Array.isArray(query.filters)) return null;
  for (const filter of query.filters) {
    if (!isObject(filter)) continue;
    if (filter.field !== "similarItems" && filter.field !== "similarImages") continue;
    if (typeof filter.value !== "string" || filter.value.length === 0) continue;
    return { id: filter.value, type: filter.field === "similarImages" ? "image" : "bookmark" };
  }
  return null;
}

export interface DataCommands {
  get_data(request: GetDataRequest): Promise<GetDataResult>;
  similar(request: SimilarRequest): Promise<string[]>;
}

export interface PageRequest {
  tableName?: unknown;
  search?: unknown;
  queryObject?: unknown;
  contextFilters?: unknown;
  sortOptions?: unknown;
  paginationOptions?: unknown;
  queryContext?: unknown;
  dashboardContext?: unknown;
  includeFacets?: unknown;
  includeIds?: unknown;
  facetFields?: unknown;
  dashboardId?: unknown;
}

export function buildGetDataRequest(req: PageRequest): GetDataRequest {
  const sort = isObject(req.sortOptions) ? req.sortOptions : {};
  const out: GetDataRequest = {
    tableName: typeof req.tableName === "string" && req.tableName ? req.tableName : "bookmarks",
    sortOptions: {
      field: typeof sort.field === "string" && sort.field ? sort.field : "createdAt",
      direction: sort.direction === "asc" ? "asc" : "desc",
    },
    paginationOptions: boundedPagination(req.paginationOptions),
  };
  if (typeof req.search === "string") out.search = req.search;
  if (req.queryObject !== undefined) out.queryObject = rewriteFilters(structuredClone(req.queryObject)) as JsonValue;
  if (req.contextFilters !== undefined)
    out.contextFilters = rewriteFilters(structuredClone(req.contextFilters)) as JsonValue;
  if (isObject(req.queryContext)) out.queryContext = req.queryContext as JsonValue;
  if (isObject(req.dashboardContext)) out.dashboardContext = req.dashboardContext as JsonValue;
  if (typeof req.includeFacets === "boolean") out.includeFacets = req.includeFacets;
  if (typeof req.includeIds === "boolean") out.includeIds = req.includeIds;
  if (Array.isArray(req.facetFields) && req.facetFields.every((f) => typeof f === "string"))
    out.facetFields = req.facetFields as string[];
  if (typeof req.dashboardId === "string") out.dashboardId = req.dashboardId;
  return out;
}

// One page of a list. A similar-items filter asks the host for one id more
// than the page holds, because the answer may carry the item itself.
export async function requestPage(commands: DataCommands, req: PageRequest): Promise<GetDataResult> {
  const similar = similarFilter(req.queryObject);
  if (similar) {
    const { pageSize } = boundedPagination(req.paginationOptions);
    const ids = await commands.similar({ id: similar.id, type: similar.type, limit: pageSize + 1 });
    const page = (Array.isArray(ids) ? ids : []).filter((id) => id !== similar.id).slice(0, pageSize);
    return { orderedIds: page, total: page.length };
  }
  return commands.get_data(buildGetDataRequest(req));
}

export const FETCH_SLICE = 500;

// Records for the ids, fetched at most 500 per call, in the order given.
export async function fetchAll(
  fetch: (request: { tableName: string; ids: string[] }) => Promise<unknown[]>,
  tableName: string,
  ids: readonly string[],
): Promise<unknown[]> {
  const slices: Promise<unknown[]>[] = [];
  for (let i = 0; i < ids.length; i += FETCH_SLICE)
    slices.push(fetch({ tableName, ids: ids.slice(i, i + FETCH_SLICE) }));
  const parts = await Promise.all(slices);
  return parts.flatMap((part) => (Array.isArray(part) ? part : []));
}
