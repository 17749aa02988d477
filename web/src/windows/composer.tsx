// The note and task composers: small windows that create one record each
// and hide. The header is the window's drag region; a press anywhere
// outside the fields moves the window too.

import "../styles/floating.css";
import { render } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ViewKind } from "../boot";
import * as commands from "../commands";
import { listen } from "../ipc";
import { hideWindow, startDragging } from "../shell";
import { idOf, titleOf, watchFocus } from "./floating/common";
import type { MentionMenu } from "./composer-mention";
import { ComposerModel, NOTE_COLOURS, quickDays, startsDrag, type ComposerKind } from "./composer-model";

const SWATCH: Record<string, string> = {
  blue: "#1e88e5",
  gray: "#9e9e9e",
  red: "#e53935",
  orange: "#fb8c00",
  yellow: "#fdd835",
  green: "#43a047",
  purple: "#8e24aa",
  pink: "#ec407a",
};

function TagPicker({ model }: { model: ComposerModel }) {
  const chosen = model.tags.value;
  const choices = model.tagChoices.value;
  return (
    <div class="tag-picker">
      {chosen.map((id) => {
        const tag = choices.find((t) => idOf(t) === id);
        return (
          <button type="button" class="chip" onClick={() => model.toggleTag(id)} title="Remove">
            #{tag ? titleOf(tag) : id} ×
          </button>
        );
      })}
      <select
        class="picker-list"
        aria-label="Add a tag"
        value=""
        onChange={(e) => {
          const v = (e.target as HTMLSelectElement).value;
          if (v) model.toggleTag(v);
          (e.target as HTMLSelectElement).value = "";
        }}
      >
        <option value="">+ Tag</option>
        {choices
          .filter((t) => !chosen.includes(idOf(t)))
          .map((t) => (
            <option value={idOf(t)}>{titleOf(t)}</option>
          ))}
      </select>
    </div>
  );
}

function CollectionPicker({ model }: { model: ComposerModel }) {
  return (
    <select
      class="picker-list"
      aria-label="Collection"
      value={model.parent.value}
      onChange={(e) => (model.parent.value = (e.target as HTMLSelectElement).value)}
    >
      <option value="">No collection</option>
      {model.collectionChoices.value.map((c) => (
        <option value={idOf(c)}>{titleOf(c)}</option>
      ))}
    </select>
  );
}

function DateMenu({ model }: { model: ComposerModel }) {
  const label = model.dueDate.value ? `Due ${model.dueDate.value}` : "No due date";
  return (
    <div class="date-field">
      <button type="button" class="floating-button" aria-haspopup="menu" onClick={() => (model.dateMenuOpen.value = !model.dateMenuOpen.value)}>
        {label}
      </button>
      {model.dateMenuOpen.value && (
        <div class="date-menu" role="menu">
          {quickDays(new Date()).map((q) => (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                model.dueDate.value = q.day;
                model.dateMenuOpen.value = false;
              }}
            >
              {q.label}
            </button>
          ))}
          <input
            type="date"
            aria-label="Due date"
            value={model.dueDate.value}
            onChange={(e) => {
              model.dueDate.value = (e.target as HTMLInputElement).value;
              model.dateMenuOpen.value = false;
            }}
          />
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              model.dueDate.value = "";
              model.dateMenuOpen.value = false;
            }}
          >
            No date
          </button>
        </div>
      )}
    </div>
  );
}

// Where the caret of a text area is, relative to the area's box: a hidden
// copy of the area with the same text up to the caret and a marker after it.
function caretPoint(area: HTMLTextAreaElement, caret: number): { left: number; top: number } {
  const style = getComputedStyle(area);
  const copy = document.createElement("div");
  for (const key of ["fontFamily", "fontSize", "fontWeight", "lineHeight", "letterSpacing", "padding", "border", "boxSizing", "whiteSpace", "wordWrap", "tabSize"] as const)
    copy.style[key] = style[key];
  copy.style.position = "absolute";
  copy.style.visibility = "hidden";
  copy.style.whiteSpace = "pre-wrap";
  copy.style.overflowWrap = "break-word";
  copy.style.width = `${area.clientWidth}px`;
  copy.textContent = area.value.slice(0, caret);
  const marker = document.createElement("span");
  marker.textContent = "\u200b";
  copy.append(marker);
  document.body.append(copy);
  const point = { left: marker.offsetLeft, top: marker.offsetTop + marker.offsetHeight - area.scrollTop };
  copy.remove();
  return point;
}

const MENTION_MENU_WIDTH = 240;

function MentionList({ menu, anchor, onChoose }: { menu: MentionMenu; anchor: { left: number; top: number }; onChoose(index: number): void }) {
  const token = menu.token.value;
  const listRef = useRef<HTMLUListElement>(null);
  useLayoutEffect(() => {
    listRef.current?.querySelector("[aria-selected=true]")?.scrollIntoView({ block: "nearest" });
  }, [menu.selected.value, token]);
  if (!token) return null;
  const choices = menu.choices.value;
  const what = token.kind === "collection" ? "collection" : "tag";
  return (
    <ul
      ref={listRef}
      id="mention-menu"
      class="mention-menu"
      role="listbox"
      aria-label={token.kind === "collection" ? "Collections" : "Tags"}
      style={{ left: `${anchor.left}px`, top: `${anchor.top + 4}px` }}
      // Keeps the focus (and the caret) in the editor.
      onMouseDown={(e) => e.preventDefault()}
    >
      {choices.length === 0 ? (
        <li class="mention-empty">{token.query ? `No ${what} matches “${token.query}”` : `No ${what}s yet`}</li>
      ) : (
        choices.map((c, i) => (
          <li
            id={`mention-${i}`}
            role="option"
            aria-selected={i === menu.selected.value}
            class={i === menu.selected.value ? "mention-option selected" : "mention-option"}
            onMouseEnter={() => (menu.selected.value = i)}
            onClick={() => onChoose(i)}
          >
            <span class="mention-mark">{c.kind === "collection" ? "@" : "#"}</span>
            {c.name}
          </li>
        ))
      )}
    </ul>
  );
}

// The text area of the composers, with the mention menu.
function Editor({ model, placeholder, label }: { model: ComposerModel; placeholder: string; label: string }) {
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const [anchor, setAnchor] = useState({ left: 0, top: 0 });
  const menu = model.mention;
  const follow = () => {
    const area = areaRef.current;
    if (!area) return;
    menu.update(area.value, area.selectionStart ?? area.value.length);
    if (!menu.open) return;
    const point = caretPoint(area, menu.token.value!.start);
    const room = area.clientWidth - MENTION_MENU_WIDTH;
    setAnchor({ left: area.offsetLeft + Math.max(0, Math.min(point.left, room)), top: area.offsetTop + point.top });
  };
  const choose = (index?: number) => {
    const area = areaRef.current;
    if (!area) return;
    const done = menu.choose(area.value, index);
    if (!done) return;
    model.text.value = done.text;
    area.value = done.text;
    area.setSelectionRange(done.caret, done.caret);
    area.focus();
  };
  const token = menu.token.value;
  return (
    <>
      <textarea
        ref={areaRef}
        class="composer-editor"
        placeholder={placeholder}
        aria-label={label}
        aria-autocomplete="list"
        aria-controls={token ? "mention-menu" : undefined}
        aria-expanded={token !== null}
        aria-activedescendant={token && menu.choices.value.length > 0 ? `mention-${menu.selected.value}` : undefined}
        value={model.text.value}
        onInput={(e) => {
          model.text.value = (e.target as HTMLTextAreaElement).value;
          follow();
        }}
        onKeyDown={(e) => {
          if (e.isComposing) return;
          const taken = menu.key(e);
          if (!taken) return;
          e.preventDefault();
          e.stopPropagation();
          if (taken === "choose") choose();
        }}
        onKeyUp={(e) => {
          if (["ArrowLeft", "ArrowRight", "Home", "End"].includes(e.key)) follow();
        }}
        onClick={follow}
        onBlur={() => menu.close(false)}
      />
      <MentionList menu={menu} anchor={anchor} onChoose={choose} />
    </>
  );
}

function Composer({ model }: { model: ComposerModel }) {
  const titleRef = useRef<HTMLInputElement>(null);
  const note = model.kind === "note";
  useEffect(() => {
    titleRef.current?.focus();
  }, [model.focusTitle.value]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        void model.save();
      } else if (e.key === "Escape") {
        e.preventDefault();
        void model.escape();
      }
    };
    const onSubmit = () => void model.save();
    const onPress = (e: MouseEvent) => {
      if (e.button === 0 && startsDrag(e.target as Element)) void startDragging().catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("composer-submit", onSubmit);
    window.addEventListener("mousedown", onPress);
    let stopOpen = () => {};
    try {
      stopOpen = listen("composer-open", () => void model.opened());
    } catch (error) {
      console.warn("Listening for composer-open failed", error);
    }
    const stopFocus = watchFocus(() => void model.refocused());
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("composer-submit", onSubmit);
      window.removeEventListener("mousedown", onPress);
      stopOpen();
      stopFocus();
    };
  }, [model]);
  return (
    <main class={`floating-view composer-view composer-${model.kind}`}>
      <header class="composer-header" data-drag-region>
        <h1>{note ? "New Note" : "New Task"}</h1>
        <button type="button" class="back-button" aria-label="Close" onClick={() => void model.escape()}>
          ×
        </button>
      </header>
      <div class="composer-body">
        <input
          ref={titleRef}
          class="composer-title"
          type="text"
          placeholder={note ? "Title" : "What needs doing?"}
          aria-label="Title"
          value={model.title.value}
          onInput={(e) => (model.title.value = (e.target as HTMLInputElement).value)}
        />
        <Editor
          model={model}
          placeholder={note ? "Write your note… (@ files it in a collection, # adds a tag)" : "Description (@ collection, # tag)"}
          label={note ? "Text" : "Description"}
        />
        <div class="composer-fields">
          {!note && <DateMenu model={model} />}
          {!note && (
            <label class="field">
              Reminder
              <input
                type="datetime-local"
                value={model.reminder.value}
                onChange={(e) => (model.reminder.value = (e.target as HTMLInputElement).value)}
              />
            </label>
          )}
          {!note && (
            <div class="rating" role="radiogroup" aria-label="Rating">
              {[1, 2, 3, 4, 5].map((n) => (
                <button
                  type="button"
                  class={n <= model.rating.value ? "star on" : "star"}
                  aria-label={`${n} stars`}
                  onClick={() => (model.rating.value = model.rating.value === n ? 0 : n)}
                >
                  ★
                </button>
              ))}
            </div>
          )}
          <CollectionPicker model={model} />
          <TagPicker model={model} />
          {note && (
            <div class="colour-row" role="radiogroup" aria-label="Colour">
              {NOTE_COLOURS.map((c) => (
                <button
                  type="button"
                  class={`swatch${model.color.value === c ? " chosen" : ""}`}
                  style={{ background: SWATCH[c] }}
                  aria-label={c}
                  onClick={() => (model.color.value = c)}
                />
              ))}
            </div>
          )}
        </div>
      </div>
      <footer class="composer-footer">
        <span class="form-error" role="alert">
          {model.error.value}
        </span>
        <span class="hint">
          <kbd>Ctrl</kbd>
          <kbd>↵</kbd> save
        </span>
        <button type="button" class="floating-button primary composer-save" disabled={model.saving.value} onClick={() => void model.save()}>
          {note ? "Save Note" : "Save Task"}
        </button>
      </footer>
    </main>
  );
}

export function mount(root: HTMLElement, view: ViewKind): void {
  const kind: ComposerKind = view === "composer-task" ? "task" : "note";
  const model = new ComposerModel(kind, { commands, hide: hideWindow });
  render(<Composer model={model} />, root);
  void model.start();
}
