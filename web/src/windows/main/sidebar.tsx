// The library's sidebar: the record kinds, the content types, the nested
// collections and the tags, each with its count from the facets of the
// whole library.

import { useSignal } from "@preact/signals";
import { Component } from "preact";
import { useMemo } from "preact/hooks";
import type { LibraryRecord, MainApp } from "./app";
import { KINDS, type LibraryScope } from "./routes";
import { kindLabel, text } from "./records";

interface TreeNode {
  record: LibraryRecord;
  children: TreeNode[];
}

export function collectionTree(collections: readonly LibraryRecord[]): TreeNode[] {
  const nodes = new Map<string, TreeNode>();
  for (const c of collections) if (!c.isDeleted) nodes.set(c._id, { record: c, children: [] });
  const roots: TreeNode[] = [];
  for (const node of nodes.values()) {
    const parent = text(node.record.parent);
    const owner = parent && parent !== node.record._id ? nodes.get(parent) : undefined;
    if (owner && !isAncestor(node, owner, nodes)) owner.children.push(node);
    else roots.push(node);
  }
  const byName = (a: TreeNode, b: TreeNode) => nameOf(a.record).localeCompare(nameOf(b.record));
  const sort = (list: TreeNode[]) => {
    list.sort(byName);
    for (const n of list) sort(n.children);
  };
  sort(roots);
  return roots;
}

// Whether `node` is already above `owner` (a cycle in the stored parents).
function isAncestor(node: TreeNode, owner: TreeNode, nodes: Map<string, TreeNode>): boolean {
  const seen = new Set<string>();
  let current: TreeNode | undefined = owner;
  while (current && !seen.has(current.record._id)) {
    if (current.record._id === node.record._id) return true;
    seen.add(current.record._id);
    const parent = text(current.record.parent);
    current = parent ? nodes.get(parent) : undefined;
  }
  return false;
}

// Each collection's count: what it holds directly plus what every
// collection below it holds, each collection counted once even where the
// stored parents form a cycle. One pass over the parents per collection
// (its chain upwards), not one walk of the whole list per collection, so
// a library of a thousand collections costs thousands of steps, not millions.
export function collectionCounts(collections: readonly LibraryRecord[], direct: Record<string, number>): Record<string, number> {
  const parentOf = new Map<string, string>();
  for (const c of collections) {
    const parent = typeof c.parent === "string" ? c.parent : null;
    if (parent) parentOf.set(c._id, parent);
  }
  const counts: Record<string, number> = {};
  for (const c of collections) counts[c._id] = 0;
  // Every collection adds its own count to itself and to each collection
  // above it (once each, however the chain loops).
  const done = new Set<string>();
  for (const c of collections) {
    if (done.has(c._id)) continue;
    done.add(c._id);
    const own = direct[c._id] ?? 0;
    if (!own) continue;
    const seen = new Set<string>();
    let current: string | undefined = c._id;
    while (current !== undefined && !seen.has(current)) {
      seen.add(current);
      if (current in counts) counts[current] = (counts[current] ?? 0) + own;
      current = parentOf.get(current);
    }
  }
  return counts;
}

export function nameOf(r: LibraryRecord): string {
  return text(r.name).trim() || text(r.title).trim() || "Untitled";
}

function routeOf(scope: LibraryScope): string {
  switch (scope.kind) {
    case "all":
      return "/all";
    case "trash":
      return "/trash";
    case "archive":
      return "/archive";
    case "objectType":
    case "type":
      return `/${encodeURIComponent(scope.value)}`;
    case "collection":
      return `/${scope.smart ? "smart_collection" : "collection"}/${encodeURIComponent(scope.id)}`;
    case "tag":
      return `/tag/${encodeURIComponent(scope.id)}`;
  }
}

function same(a: LibraryScope | null, b: LibraryScope): boolean {
  return !!a && routeOf(a) === routeOf(b);
}

function Item(props: {
  app: MainApp;
  scope: LibraryScope;
  current: LibraryScope | null;
  label: string;
  count?: number | undefined;
  depth?: number;
  id?: string;
}) {
  const active = same(props.current, props.scope);
  return (
    <li>
      <a
        class={`side-item${active ? " active" : ""}`}
        href={`#${routeOf(props.scope)}`}
        id={props.id}
        aria-current={active ? "page" : undefined}
        style={props.depth ? { paddingLeft: `${12 + props.depth * 14}px` } : undefined}
        onClick={(e) => {
          e.preventDefault();
          props.app.router.navigate(routeOf(props.scope));
        }}
      >
        <span class="side-label">{props.label}</span>
        {typeof props.count === "number" ? <span class="side-count">{props.count.toLocaleString()}</span> : null}
      </a>
    </li>
  );
}

function CollectionNodes(props: { app: MainApp; nodes: TreeNode[]; depth: number; current: LibraryScope | null; counts: Record<string, number> }) {
  return (
    <>
      {props.nodes.map((node) => (
        <>
          <Item
            app={props.app}
            scope={{ kind: "collection", id: node.record._id, smart: false }}
            current={props.current}
            label={nameOf(node.record)}
            count={props.counts[node.record._id]}
            depth={props.depth}
            key={node.record._id}
          />
          {node.children.length ? (
            <CollectionNodes app={props.app} nodes={node.children} depth={props.depth + 1} current={props.current} counts={props.counts} />
          ) : null}
        </>
      ))}
    </>
  );
}

// The sidebar draws again only when the library's lists or counts change
// or the user moves to another scope, not on every filter, search or
// preview of the list beside it: with a thousand collections and
// thousands of tags, drawing it costs more than the list's own page.
interface SidebarProps {
  app: MainApp;
  current: LibraryScope | null;
}

export class Sidebar extends Component<SidebarProps> {
  override shouldComponentUpdate(next: SidebarProps): boolean {
    const a = this.props.current;
    const b = next.current;
    return next.app !== this.props.app || (a !== b && (!a || !b || !same(a, b)));
  }

  override render() {
    return <SidebarView app={this.props.app} current={this.props.current} />;
  }
}

function SidebarView(props: SidebarProps) {
  const { app, current } = props;
  const facets = app.facets.value;
  const kinds = facets.objectType ?? {};
  const types = Object.entries(facets.type ?? {})
    .filter(([name]) => !(KINDS as readonly string[]).includes(name))
    .sort((a, b) => b[1] - a[1]);
  const tagCounts = facets.tags ?? {};
  const tagList = app.tags.value;
  const collections = app.collections.value;
  const tags = useMemo(
    () => [...tagList].sort((a, b) => (tagCounts[b._id] ?? 0) - (tagCounts[a._id] ?? 0) || nameOf(a).localeCompare(nameOf(b))),
    [tagList, tagCounts],
  );
  const tree = useMemo(() => collectionTree(collections), [collections]);
  // A collection lists what its sub-collections hold too; so does its count.
  const direct = facets.parent;
  const counts = useMemo(() => collectionCounts(collections, direct ?? {}), [collections, direct]);
  const allTypes = useSignal(false);
  const allTags = useSignal(false);
  const total = Object.values(kinds).reduce((sum, n) => sum + n, 0);

  return (
    <nav class="sidebar" aria-label="Library">
      <ul class="side-list">
        <Item app={app} scope={{ kind: "all" }} current={current} label="All items" count={total || undefined} id="side-all" />
        {KINDS.map((kind) => (
          <Item app={app} scope={{ kind: "objectType", value: kind }} current={current} label={kindLabel(kind)} count={kinds[kind] ?? 0} key={kind} id={`side-kind-${kind}`} />
        ))}
        <Item app={app} scope={{ kind: "archive" }} current={current} label="Archive" id="side-archive" />
        <Item app={app} scope={{ kind: "trash" }} current={current} label="Trash" id="side-trash" />
      </ul>
      {types.length ? (
        <>
          <h2 class="side-heading">Types</h2>
          <ul class="side-list">
            {(allTypes.value ? types : types.slice(0, 8)).map(([name, count]) => (
              <Item app={app} scope={{ kind: "type", value: name }} current={current} label={name} count={count} key={name} />
            ))}
          </ul>
          {types.length > 8 ? (
            <button type="button" class="side-more" onClick={() => (allTypes.value = !allTypes.value)}>
              {allTypes.value ? "Show fewer" : `Show all ${types.length}`}
            </button>
          ) : null}
        </>
      ) : null}
      <h2 class="side-heading">Collections</h2>
      {tree.length ? (
        <ul class="side-list" id="side-collections">
          <CollectionNodes app={app} nodes={tree} depth={0} current={current} counts={counts} />
        </ul>
      ) : (
        <p class="side-empty">No collections yet</p>
      )}
      <h2 class="side-heading">Tags</h2>
      {tags.length ? (
        <ul class="side-list" id="side-tags">
          {(allTags.value ? tags : tags.slice(0, 30)).map((tag) => (
            <Item app={app} scope={{ kind: "tag", id: tag._id }} current={current} label={`#${nameOf(tag)}`} count={tagCounts[tag._id] ?? 0} key={tag._id} />
          ))}
        </ul>
      ) : (
        <p class="side-empty">No tags yet</p>
      )}
      {tags.length > 30 ? (
        <button type="button" class="side-more" onClick={() => (allTags.value = !allTags.value)}>
          {allTags.value ? "Show fewer" : `Show all ${tags.length}`}
        </button>
      ) : null}
    </nav>
  );
}

export { routeOf };
