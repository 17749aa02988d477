// The library screen: sidebar, the bar with search, filters and sort, the
// virtualised list of the view's records, and the preview or editor of one
// record. The view (scope, search, filters, sort, preview) lives in the
// route, so the history buttons and "AUTH_REQUIRED" both keep the way back.

import { effect, untracked, useComputed, useSignal } from "@preact/signals";
import { useEffect, useMemo, useRef } from "preact/hooks";
import type { LibraryRecord, MainApp } from "./app";
import { ListModel, SORTS, type ListQuery } from "./list-model";
import { DetailPane } from "./preview";
import { KINDS, formatRoute, libraryScope, validPreview, type LibraryScope } from "./routes";
import { kindLabel, recordDate, recordKind, recordTitle, tagIds, text } from "./records";
import { nameOf, Sidebar } from "./sidebar";
import { VirtualList } from "./virtual-list";

const SEARCH_DELAY_MS = 200;

export function queryFromRoute(scope: LibraryScope, q: URLSearchParams): ListQuery {
  const sort = Number(q.get("sort") ?? "0");
  return {
    scope,
    search: q.get("q") ?? "",
    type: q.get("type") || null,
    tag: q.get("tag") || null,
    kind: q.get("kind") || null,
    sort: Number.isInteger(sort) && sort >= 0 && sort < SORTS.length ? sort : 0,
  };
}

function scopeTitle(app: MainApp, scope: LibraryScope): string {
  switch (scope.kind) {
    case "all":
      return "All items";
    case "trash":
      return "Trash";
    case "archive":
      return "Archive";
    case "objectType":
      return kindLabel(scope.value);
    case "type":
      return scope.value;
    case "collection": {
      const c = app.collections.value.find((r) => r._id === scope.id);
      return c ? nameOf(c) : "Collection";
    }
    case "tag": {
      const t = app.tags.value.find((r) => r._id === scope.id);
      return t ? `#${nameOf(t)}` : "Tag";
    }
  }
}

export function LibraryScreen({ app }: { app: MainApp }) {
  const route = app.router.route;
  const scope = libraryScope(route.path) ?? { kind: "all" as const };
  const query = queryFromRoute(scope, route.query);
  const preview = validPreview(route.query.get("preview"));
  const composing = route.query.get("new");
  const model = useMemo(() => new ListModel(app.bridge), [app]);
  const queryKey = JSON.stringify(query);
  const searchText = useSignal(query.search);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const collectionsKey = useComputed(() => app.collections.value.map((c) => `${c._id}:${text(c.parent)}`).join(","));

  // Route changes that are not typing (sidebar, history) refill the field.
  useEffect(() => {
    if (searchTimer.current === null) searchText.value = query.search;
  }, [query.search]);

  // A view's page is asked for as soon as the route names it, in the
  // click's own task: the request is on its way while the screen draws the
  // click, not after that drawing is painted.
  const requested = useRef<string | null>(null);
  useEffect(
    () =>
      effect(() => {
        const route = app.router.route;
        const scope = libraryScope(route.path);
        if (!scope) return;
        const query = queryFromRoute(scope, route.query);
        const key = `${JSON.stringify(query)}\n${collectionsKey.value}`;
        if (key === requested.current) return;
        requested.current = key;
        untracked(() => void model.load(query, app.collections.value));
      }),
    [model],
  );

  // A change anywhere: the list and the counts read again, rows kept. The
  // reload reads the view as it is when it runs: the user may have moved
  // to another view meanwhile.
  const latestQuery = useRef(query);
  latestQuery.current = query;
  const firstVersion = useRef(app.dataVersion.value);
  useEffect(() => {
    if (app.dataVersion.value === firstVersion.current) return;
    // A view opened before the reload must not show records read before
    // the change.
    model.forget();
    const timer = setTimeout(() => {
      void model.load(latestQuery.current, app.collections.value, true);
      void app.reloadSidebar();
    }, 120);
    return () => clearTimeout(timer);
  }, [app.dataVersion.value]);

  // A list that cannot load because the session is gone goes to sign-in.
  const listError = model.error.value;
  useEffect(() => {
    if (listError?.includes("AUTH_REQUIRED")) app.fail(listError);
  }, [listError]);

  const setParams = (changes: Record<string, string | null>, replace = true) => {
    const params: Record<string, string | null> = {};
    route.query.forEach((value, key) => (params[key] = value));
    Object.assign(params, changes);
    app.router.navigate(formatRoute(route.path, params), { replace });
  };

  const onSearch = (value: string) => {
    searchText.value = value;
    if (searchTimer.current) clearTimeout(searchTimer.current);
    searchTimer.current = setTimeout(() => {
      searchTimer.current = null;
      setParams({ q: value || null, preview: null });
    }, SEARCH_DELAY_MS);
  };

  const facets = model.facets.value;
  const total = model.total.value;
  model.revision.value; // rows re-render when pages arrive
  // The bar's choices change with the counts only, not on every drawing
  // (a library has thousands of tags). Their options are not keyed: a new
  // view rewrites the options in place, where moving hundreds of them
  // inside a select cost more than drawing the list's page.
  const { typeOptions, tagOptions, kindOptions } = useMemo(
    () => ({
      typeOptions: Object.entries(facets.type ?? {}).sort((a, b) => b[1] - a[1]),
      tagOptions: Object.entries(facets.tags ?? {})
        .sort((a, b) => b[1] - a[1])
        .slice(0, 200),
      kindOptions: Object.entries(facets.objectType ?? {}),
    }),
    [facets],
  );
  const selectedId = preview;

  const renderRow = (index: number) => {
    const record = model.recordAt(index);
    if (!record) return <div class="row row-loading" aria-busy="true" />;
    return (
      <Row
        app={app}
        record={record}
        selected={record._id === selectedId}
        onOpen={() => setParams({ preview: record._id, new: null }, false)}
      />
    );
  };

  return (
    <div class="library">
      <Sidebar app={app} current={scope} />
      <section
        class="list-pane"
        aria-label="Items"
        data-view={queryKey}
        data-loaded-view={model.loadedView.value ?? undefined}
        data-host-ms={model.timing.value?.hostMs ?? undefined}
        data-round-trip-ms={model.timing.value?.roundTripMs ?? undefined}
        data-fetch-ms={model.timing.value?.fetchMs ?? undefined}
        data-fetched={model.timing.value?.fetched ?? undefined}
        data-started-at={model.timing.value?.startedAt ?? undefined}
        data-ready-at={model.timing.value?.readyAt ?? undefined}
      >
        <header class="list-header">
          <div class="list-title">
            <h1 id="list-title">{scopeTitle(app, scope)}</h1>
            <span class="list-total" id="list-total" aria-live="polite">
              {total === null ? (model.loading.value ? "Loading…" : "") : `${total.toLocaleString()} ${total === 1 ? "item" : "items"}`}
            </span>
          </div>
          <div class="list-actions">
            {scope.kind === "tag" || (scope.kind === "collection" && !scope.smart) ? <MergeInto app={app} scope={scope} /> : null}
            <button type="button" class="primary" id="new-note" onClick={() => setParams({ new: "note", preview: null }, false)}>
              New note
            </button>
            <button type="button" id="new-task" onClick={() => setParams({ new: "task", preview: null }, false)}>
              New task
            </button>
            <button type="button" id="new-bookmark" onClick={() => setParams({ new: "bookmark", preview: null }, false)}>
              New bookmark
            </button>
          </div>
        </header>
        <div class="filter-bar" role="search">
          <input
            type="search"
            id="library-search"
            placeholder="Search this view"
            aria-label="Search"
            value={searchText.value}
            onInput={(e) => onSearch((e.target as HTMLInputElement).value)}
          />
          {scope.kind !== "objectType" ? (
            <select id="filter-kind" aria-label="Kind" value={query.kind ?? ""} onChange={(e) => setParams({ kind: (e.target as HTMLSelectElement).value || null })}>
              <option value="">All kinds</option>
              {mergeSelected(kindOptions, query.kind).map(([kind, count]) => (
                <option value={kind} key={kind}>
                  {kindLabel(kind)} ({count})
                </option>
              ))}
            </select>
          ) : null}
          <select id="filter-type" aria-label="Type" value={query.type ?? ""} onChange={(e) => setParams({ type: (e.target as HTMLSelectElement).value || null })}>
            <option value="">All types</option>
            {mergeSelected(typeOptions, query.type).map(([type, count]) => (
              <option value={type}>{`${type} (${count})`}</option>
            ))}
          </select>
          <select id="filter-tag" aria-label="Tag" value={query.tag ?? ""} onChange={(e) => setParams({ tag: (e.target as HTMLSelectElement).value || null })}>
            <option value="">All tags</option>
            {mergeSelected(tagOptions, query.tag).map(([id, count]) => (
              <option value={id}>{`#${nameOfTag(app, id)} (${count})`}</option>
            ))}
          </select>
          <select id="sort" aria-label="Sort" value={String(query.sort)} onChange={(e) => setParams({ sort: (e.target as HTMLSelectElement).value === "0" ? null : (e.target as HTMLSelectElement).value })}>
            {SORTS.map((s, i) => (
              <option value={String(i)} key={s.label}>
                {s.label}
              </option>
            ))}
          </select>
          {query.type || query.tag || query.kind || query.search ? (
            <button type="button" class="link" id="filter-clear" onClick={() => { searchText.value = ""; setParams({ type: null, tag: null, kind: null, q: null }); }}>
              Clear filters
            </button>
          ) : null}
        </div>
        {model.error.value ? (
          <p class="form-error list-error" role="alert">
            {model.error.value}
          </p>
        ) : null}
        {total === 0 && !model.loading.value ? (
          <div class="list-empty" id="list-empty">
            {query.search || query.type || query.tag || query.kind ? "Nothing matches these filters." : scope.kind === "trash" ? "The trash is empty." : "Nothing here yet."}
          </div>
        ) : (
          <VirtualList
            total={total ?? 0}
            resetKey={queryKey}
            label={scopeTitle(app, scope)}
            renderRow={renderRow}
            onRange={(r) => model.ensureRows(r.first, r.last)}
          />
        )}
      </section>
      <DetailPane
        app={app}
        scope={scope}
        previewId={preview}
        composing={composing === "note" || composing === "task" || composing === "bookmark" ? composing : null}
        model={model}
        close={() => setParams({ preview: null, new: null }, false)}
        open={(id) => setParams({ preview: id, new: null }, true)}
      />
    </div>
  );
}

function mergeSelected(options: [string, number][], selected: string | null): [string, number][] {
  if (!selected || options.some(([v]) => v === selected)) return options;
  return [[selected, 0], ...options];
}

// Tag names by id, built once per list of tags: the bar's options and
// every row's chips look names up, and a library may hold thousands of tags.
const tagNames = new WeakMap<readonly LibraryRecord[], Map<string, string>>();

function nameOfTag(app: MainApp, id: string): string {
  const tags = app.tags.value;
  let names = tagNames.get(tags);
  if (!names) {
    names = new Map();
    for (const t of tags) if (!names.has(t._id)) names.set(t._id, nameOf(t));
    tagNames.set(tags, names);
  }
  return names.get(id) ?? id;
}

function Row(props: { app: MainApp; record: LibraryRecord; selected: boolean; onOpen: () => void }) {
  const r = props.record;
  const kind = recordKind(r);
  const tags = tagIds(r)
    .slice(0, 3)
    .map((id) => nameOfTag(props.app, id));
  const meta = [text(r.domain) || (kind !== "bookmark" ? kindLabel(kind).replace(/s$/, "") : ""), text(r.type) && text(r.type) !== kind ? text(r.type) : "", recordDate(r)]
    .filter(Boolean)
    .join(" · ");
  return (
    <button
      type="button"
      role="listitem"
      class={`row${props.selected ? " selected" : ""}`}
      data-id={r._id}
      data-kind={kind}
      aria-current={props.selected ? "true" : undefined}
      onClick={props.onOpen}
    >
      <span class={`row-icon kind-${KINDS.includes(kind as never) ? kind : "bookmark"}`} aria-hidden="true" />
      <span class="row-main">
        <span class="row-title">{recordTitle(r)}</span>
        <span class="row-meta">
          {meta}
          {tags.map((t) => (
            <span class="chip" key={t}>
              #{t}
            </span>
          ))}
        </span>
      </span>
    </button>
  );
}

// Merges the tag or collection of the view into another one of its kind.
function MergeInto({ app, scope }: { app: MainApp; scope: Extract<LibraryScope, { kind: "tag" | "collection" }> }) {
  const busy = useSignal(false);
  const object = scope.kind === "tag" ? "tags" : "collections";
  const others = (scope.kind === "tag" ? app.tags.value : app.collections.value).filter(
    (r) => r._id !== scope.id && !r.isDeleted,
  );
  if (!others.length) return null;
  const merge = async (targetId: string) => {
    const target = others.find((r) => r._id === targetId);
    if (!target) return;
    if (!window.confirm(`Merge this ${scope.kind} into “${nameOf(target)}”? Its items move there and it is removed.`)) return;
    busy.value = true;
    try {
      await app.change("MUTATE_COMPOUND", { object, selectedIds: [scope.id, targetId], targetId, skipHistory: false });
      app.router.navigate(`/${scope.kind}/${encodeURIComponent(targetId)}`);
    } catch (error) {
      app.notify(error instanceof Error ? error.message : String(error), "error");
    } finally {
      busy.value = false;
    }
  };
  return (
    <select
      id="merge-into"
      aria-label={`Merge this ${scope.kind} into another`}
      value=""
      disabled={busy.value}
      onChange={(e) => {
        const value = (e.target as HTMLSelectElement).value;
        (e.target as HTMLSelectElement).value = "";
        void merge(value);
      }}
    >
      <option value="">Merge into…</option>
      {others.map((r) => (
        <option value={r._id} key={r._id}>
          {scope.kind === "tag" ? "#" : ""}
          {nameOf(r)}
        </option>
      ))}
    </select>
  );
}
