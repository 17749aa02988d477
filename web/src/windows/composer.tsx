// The note and task composers: small windows that create one record each
// and hide. The header is the window's drag region; a press anywhere
// outside the fields moves the window too.

import "../styles/floating.css";
import { render } from "preact";
import { useEffect, useRef } from "preact/hooks";
import type { ViewKind } from "../boot";
import * as commands from "../commands";
import { listen } from "../ipc";
import { hideWindow, startDragging } from "../shell";
import { idOf, titleOf, watchFocus } from "./floating/common";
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
        <textarea
          class="composer-editor"
          placeholder={note ? "Write your note…" : "Description"}
          aria-label={note ? "Text" : "Description"}
          value={model.text.value}
          onInput={(e) => (model.text.value = (e.target as HTMLTextAreaElement).value)}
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
