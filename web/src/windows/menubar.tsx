// The menu-bar panel: pinned and recent dashboards, today's tasks and a
// library search; each entry opens its place in the main window.

import "../styles/floating.css";
import { render } from "preact";
import { useEffect, useRef } from "preact/hooks";
import type { ViewKind } from "../boot";
import * as commands from "../commands";
import { hideWindow } from "../shell";
import { watchFocus } from "./floating/common";
import { MenubarModel, TABS, type PanelEntry } from "./menubar-model";

const BADGE: Record<PanelEntry["kind"], string> = { collection: "@", tag: "#", type: "▤", item: "•" };
const EMPTY: Record<string, string> = {
  pinned: "Nothing pinned yet",
  recent: "No recent dashboards",
  today: "Nothing is due today",
  search: "No results",
};

function Row({ model, entry, index }: { model: MenubarModel; entry: PanelEntry; index: number }) {
  const selected = model.selected.value === index;
  const subtitle = entry.kind === "item" ? entry.subtitle : entry.kind === "collection" && entry.smart ? "Smart collection" : entry.kind[0]!.toUpperCase() + entry.kind.slice(1);
  return (
    <li
      role="option"
      aria-selected={selected}
      class={`menubar-row kind-${entry.kind}${selected ? " selected" : ""}`}
      data-key={entry.key}
      onClick={() => {
        model.selected.value = index;
        void model.open(entry);
      }}
    >
      <span class="row-badge">{BADGE[entry.kind]}</span>
      <span class="row-text">
        <span class="row-title">{entry.title}</span>
        {subtitle && <span class="row-subtitle">{subtitle}</span>}
      </span>
    </li>
  );
}

function Panel({ model }: { model: MenubarModel }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.isComposing && model.handleKey(e.key)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    const stop = watchFocus(() => {
      void model.refresh();
      input.current?.focus();
    });
    input.current?.focus();
    return () => {
      window.removeEventListener("keydown", onKey);
      stop();
    };
  }, [model]);
  const searching = model.search.value.trim() !== "";
  const list = model.visible.value;
  return (
    <main class="floating-view menubar-view">
      <header class="menubar-header">
        <button type="button" class="back-button" aria-label="Close" onClick={() => void model.close()}>
          ‹
        </button>
        <h1>Tavrenlok</h1>
      </header>
      <div class="menubar-search">
        <input
          ref={input}
          type="search"
          class="menubar-input"
          placeholder="Search the library…"
          aria-label="Search"
          spellcheck={false}
          value={model.search.value}
          onInput={(e) => model.setSearch((e.target as HTMLInputElement).value)}
        />
      </div>
      {!searching && (
        <nav class="menubar-tabs" role="tablist">
          {TABS.map((t) => (
            <button
              type="button"
              role="tab"
              aria-selected={model.tab.value === t.id}
              class={model.tab.value === t.id ? "active" : ""}
              onClick={() => model.setTab(t.id)}
            >
              {t.title}
            </button>
          ))}
        </nav>
      )}
      {model.error.value && <p class="launcher-error" role="alert">{model.error.value}</p>}
      <ul class="menubar-list" role="listbox">
        {list.map((entry, index) => (
          <Row key={entry.key} model={model} entry={entry} index={index} />
        ))}
        {list.length === 0 && !model.loading.value && (
          <li class="launcher-empty">{EMPTY[searching ? "search" : model.tab.value]}</li>
        )}
      </ul>
    </main>
  );
}

export function mount(root: HTMLElement, _view: ViewKind): void {
  const model = new MenubarModel({ commands, hide: hideWindow });
  render(<Panel model={model} />, root);
  void model.refresh();
}
