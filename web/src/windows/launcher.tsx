// The launcher window: a search field over the library, the clipboard
// history and the built-in commands, with an image view and today's tasks.

import "../styles/floating.css";
import { render } from "preact";
import { useEffect, useRef } from "preact/hooks";
import type { ViewKind } from "../boot";
import * as commands from "../commands";
import { hideWindow } from "../shell";
import { idOf, titleOf, watchFocus, type Rec } from "./floating/common";
import { CLIP_ACTIONS, IMAGE_COLOURS, LauncherModel, type Entry } from "./launcher-model";

const KIND_LABEL: Record<Entry["kind"], string> = {
  builtin: "Command",
  tag: "Tag",
  collection: "Collection",
  item: "Library",
  clip: "Clipboard",
};

const BUILTIN_BADGE: Record<string, string> = {
  "add-note": "+",
  "add-task": "+",
  "search-images": "▦",
  "tasks-today": "✓",
};

function badgeOf(entry: Entry): string {
  switch (entry.kind) {
    case "tag":
      return "#";
    case "collection":
      return "@";
    case "builtin":
      return BUILTIN_BADGE[entry.id] ?? "›";
    case "clip":
      return "“";
    case "item":
      return (entry.contentType[0] ?? "•").toUpperCase();
  }
}

function thumbnailOf(r: Rec): string {
  for (const key of ["thumbnail", "cover", "image", "imageUrl", "url"]) {
    const v = r[key];
    if (typeof v === "string" && /^(https?:|data:image\/)/.test(v)) return v;
  }
  return "";
}

// Rows are keyed by position, so a new answer rewrites the texts of the rows
// already drawn instead of replacing them; a row comes into view when it is
// selected or when the selected row shows a new entry.
function Row({ model, entry, index }: { model: LauncherModel; entry: Entry; index: number }) {
  const selected = model.selected.value === index;
  const ref = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (selected) ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [selected, entry.key]);
  let subtitle = "";
  if (entry.kind === "item") subtitle = entry.subtitle || entry.contentType;
  else if (entry.kind === "builtin") subtitle = entry.hint;
  else if (entry.kind === "tag" || entry.kind === "collection")
    subtitle = entry.count === 1 ? "1 item" : `${entry.count} items`;
  return (
    <li
      ref={ref}
      id={`entry-${index}`}
      role="option"
      aria-selected={selected}
      class={`launcher-row kind-${entry.kind}${selected ? " selected" : ""}`}
      data-key={entry.key}
      onMouseMove={() => model.selected.value !== index && model.select(index)}
      onClick={() => void model.activate(index)}
    >
      <span class="row-badge">{badgeOf(entry)}</span>
      <span class="row-text">
        <span class="row-title">{entry.title}</span>
        {subtitle && <span class="row-subtitle">{subtitle}</span>}
      </span>
      <span class="row-kind">{KIND_LABEL[entry.kind]}</span>
    </li>
  );
}

function Actions({ model }: { model: LauncherModel }) {
  if (!model.actionsOpen.value) return null;
  return (
    <div class="launcher-actions" role="menu" aria-label="Actions">
      {CLIP_ACTIONS.map((a, i) => (
        <button
          type="button"
          role="menuitem"
          class={i === model.actionIndex.value ? "selected" : ""}
          data-action={a.id}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => void model.runClipAction(a.id)}
        >
          <span>{a.title}</span>
          {a.keys && <kbd>{a.keys}</kbd>}
        </button>
      ))}
    </div>
  );
}

function NoResults({ model }: { model: LauncherModel }) {
  return model.slowSearch.value ? null : <li class="launcher-empty">No results</li>;
}

function SearchView({ model }: { model: LauncherModel }) {
  const entries = model.entries.value;
  return (
    <>
      <ul class="launcher-list" role="listbox" aria-label="Results" data-results-for={model.shownQuery.value}>
        {entries.map((entry, index) => (
          <Row key={index} model={model} entry={entry} index={index} />
        ))}
        {entries.length === 0 && <NoResults model={model} />}
      </ul>
      <Actions model={model} />
    </>
  );
}

function Header({ model, title }: { model: LauncherModel; title: string }) {
  return (
    <div class="launcher-subheader">
      <button type="button" class="back-button" onClick={() => model.backToSearch()} aria-label="Back">
        ‹
      </button>
      <span>{title}</span>
    </div>
  );
}

function ImagesView({ model }: { model: LauncherModel }) {
  const images = model.images.value;
  return (
    <div class="launcher-images">
      <Header model={model} title="Images" />
      <div class="colour-row" role="radiogroup" aria-label="Colour">
        <button
          type="button"
          class={`swatch any${model.colour.value === null ? " chosen" : ""}`}
          onClick={() => model.setColour(null)}
          aria-label="Any colour"
        >
          All
        </button>
        {IMAGE_COLOURS.map((c) => (
          <button
            type="button"
            class={`swatch${model.colour.value === c ? " chosen" : ""}`}
            style={{ background: c }}
            aria-label={c}
            onClick={() => model.setColour(c)}
          />
        ))}
      </div>
      <div class="image-grid">
        {images.map((r, i) => {
          const src = thumbnailOf(r);
          return (
            <button
              type="button"
              key={idOf(r)}
              class={`image-cell${i === model.imageIndex.value ? " selected" : ""}`}
              onClick={() => void model.openRecord(idOf(r))}
              title={titleOf(r)}
            >
              {src ? <img src={src} alt={titleOf(r)} loading="lazy" /> : <span>{titleOf(r)}</span>}
            </button>
          );
        })}
        {images.length === 0 && !model.busy.value && <p class="launcher-empty">No images</p>}
      </div>
    </div>
  );
}

function TodayView({ model }: { model: LauncherModel }) {
  const tasks = model.today.value;
  return (
    <div class="launcher-today">
      <Header model={model} title="Tasks Due Today" />
      <ul class="launcher-list" role="listbox">
        {tasks.map((t, i) => (
          <li
            key={idOf(t.task)}
            role="option"
            aria-selected={i === model.todayIndex.value}
            class={`launcher-row${i === model.todayIndex.value ? " selected" : ""}${t.logged ? " logged" : ""}`}
            onClick={() => void model.openRecord(idOf(t.task))}
          >
            <span class="row-badge">{t.logged ? "✓" : "○"}</span>
            <span class="row-text">
              <span class="row-title">{titleOf(t.task)}</span>
              {t.collection && <span class="row-subtitle">{t.collection}</span>}
            </span>
          </li>
        ))}
        {tasks.length === 0 && !model.busy.value && <li class="launcher-empty">Nothing is due today</li>}
      </ul>
    </div>
  );
}

// The field and its spinner re-render on their own, so a keystroke does not
// re-render the view around them; the list changes only when results come.
function SearchField({ model, input }: { model: LauncherModel; input: { current: HTMLInputElement | null } }) {
  const mode = model.mode.value;
  return (
    <div class="launcher-search">
      <span class="search-icon" aria-hidden="true">
        ⌕
      </span>
      <input
        ref={input}
        type="text"
        class="launcher-input"
        placeholder="Search your library and clipboard…"
        aria-label="Search"
        aria-activedescendant={mode === "search" ? `entry-${model.selected.value}` : undefined}
        spellcheck={false}
        autocomplete="off"
        value={model.query}
        readOnly={mode !== "search"}
        onInput={(e) => model.setQuery((e.target as HTMLInputElement).value)}
      />
      <Spinner model={model} />
    </div>
  );
}

// In the search view the spinner waits until a search is slow, so that a
// quick one draws nothing while its calls run.
function Spinner({ model }: { model: LauncherModel }) {
  const shown = model.mode.value === "search" ? model.slowSearch.value : model.busy.value;
  return shown ? <span class="spinner" aria-label="Searching" /> : null;
}

function ErrorLine({ model }: { model: LauncherModel }) {
  return model.error.value ? (
    <p class="launcher-error" role="alert">
      {model.error.value}
    </p>
  ) : null;
}

function Launcher({ model }: { model: LauncherModel }) {
  const input = useRef<HTMLInputElement>(null);
  const mode = model.mode.value;
  useEffect(() => {
    input.current?.focus();
  }, [mode]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      if (model.handleKey(e)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    const stop = watchFocus(() => {
      void model.focusGained();
      input.current?.focus();
    });
    return () => {
      window.removeEventListener("keydown", onKey);
      stop();
    };
  }, [model]);
  return (
    <main class="floating-view launcher-view" data-mode={mode}>
      <SearchField model={model} input={input} />
      <ErrorLine model={model} />
      {mode === "search" && <SearchView model={model} />}
      {mode === "images" && <ImagesView model={model} />}
      {mode === "today" && <TodayView model={model} />}
      <footer class="launcher-footer">
        <span>
          <kbd>↑</kbd>
          <kbd>↓</kbd> move
        </span>
        <span>
          <kbd>↵</kbd> open
        </span>
        <span>
          <kbd>Tab</kbd> actions
        </span>
        <span>
          <kbd>#</kbd> tags <kbd>@</kbd> collections
        </span>
        <span>
          <kbd>Esc</kbd> {mode === "search" ? "close" : "back"}
        </span>
      </footer>
    </main>
  );
}

export function mount(root: HTMLElement, _view: ViewKind): void {
  const model = new LauncherModel({ commands, hide: hideWindow });
  render(<Launcher model={model} />, root);
  void model.start();
}
