// The note and task composers' state and behaviour, apart from their view:
// defaults, validation, the record each saves and the window's reactions
// to being opened, focused and dismissed.

import { batch, signal } from "@preact/signals";
import { errorText } from "../ipc";
import { MentionMenu, type MentionChoice } from "./composer-mention";
import { idOf, loadNamedTable, loadSettings, newId, titleFromText, type Commands, type Rec } from "./floating/common";

export type ComposerKind = "note" | "task";

export const NOTE_EMPTY_TEXT = "Write something before saving";
export const TASK_TITLE_TEXT = "Task title is required";
export const NOTE_COLOURS = ["blue", "gray", "red", "orange", "yellow", "green", "purple", "pink"] as const;
export const DEFAULT_NOTE_COLOUR = "blue";

export interface ComposerDeps {
  commands: Commands;
  hide(): Promise<void>;
  now?(): Date;
}

function localDay(date: Date): string {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
}

// The date menu's quick choices, as local days.
export function quickDays(now: Date): { label: string; day: string }[] {
  const plus = (n: number) => {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + n);
    return localDay(d);
  };
  return [
    { label: "Today", day: plus(0) },
    { label: "Tomorrow", day: plus(1) },
    { label: "Next week", day: plus(7) },
  ];
}

export class ComposerModel {
  readonly title = signal("");
  readonly text = signal("");
  readonly parent = signal<string>("");
  readonly tags = signal<string[]>([]);
  readonly color = signal<string>(DEFAULT_NOTE_COLOUR);
  readonly dueDate = signal<string>("");
  readonly reminder = signal<string>("");
  readonly rating = signal(0);
  readonly dateMenuOpen = signal(false);
  readonly error = signal("");
  readonly saving = signal(false);
  readonly collectionChoices = signal<Rec[]>([]);
  readonly tagChoices = signal<Rec[]>([]);
  // Bumped whenever the title field should take the focus.
  readonly focusTitle = signal(0);
  readonly mention: MentionMenu;

  constructor(
    readonly kind: ComposerKind,
    private readonly deps: ComposerDeps,
  ) {
    this.mention = new MentionMenu({
      collections: () => this.collectionChoices.value,
      tags: () => this.tagChoices.value,
      choose: (choice) => this.mentioned(choice),
    });
  }

  // A collection chosen in the mention menu files the record there, as the
  // collection list would; a tag joins the chosen tags (never toggled off).
  private mentioned(choice: MentionChoice): void {
    if (choice.kind === "collection") this.parent.value = choice.id;
    else if (!this.tags.value.includes(choice.id)) this.tags.value = [...this.tags.value, choice.id];
  }

  private get c(): Commands {
    return this.deps.commands;
  }

  // Shown: the settings and the pickers' collections and tags.
  async start(): Promise<void> {
    this.clear();
    await Promise.all([loadSettings(this.c), this.loadChoices()]);
  }

  private async loadChoices(): Promise<void> {
    const live = (r: Rec) => r.isDeleted !== true;
    const [collections, tags] = await Promise.all([
      loadNamedTable(this.c, "collections").catch(() => [] as Rec[]),
      loadNamedTable(this.c, "tags").catch(() => [] as Rec[]),
    ]);
    batch(() => {
      this.collectionChoices.value = collections.filter(live);
      this.tagChoices.value = tags.filter(live);
    });
  }

  // "composer-open" on this window: a fresh form, fresh settings.
  async opened(): Promise<void> {
    this.clear();
    this.focusTitle.value++;
    await loadSettings(this.c);
  }

  // The focus came back after a blur.
  async refocused(): Promise<void> {
    this.focusTitle.value++;
    if (this.kind === "note") await loadSettings(this.c);
  }

  clear(): void {
    batch(() => {
      this.title.value = "";
      this.text.value = "";
      this.parent.value = "";
      this.tags.value = [];
      this.color.value = DEFAULT_NOTE_COLOUR;
      this.dueDate.value = "";
      this.reminder.value = "";
      this.rating.value = 0;
      this.dateMenuOpen.value = false;
      this.error.value = "";
      this.saving.value = false;
      this.mention.close(false);
    });
  }

  toggleTag(id: string): void {
    const now = this.tags.value;
    this.tags.value = now.includes(id) ? now.filter((t) => t !== id) : [...now, id];
  }

  // The record to create, or the validation text.
  record(): { data: Rec } | { error: string } {
    const now = (this.deps.now?.() ?? new Date()).toISOString();
    const given = this.title.value.trim();
    const text = this.text.value;
    const common = {
      _id: newId(),
      parent: this.parent.value || "0",
      tags: [...this.tags.value],
    };
    if (this.kind === "note") {
      if (!given && !text.trim()) return { error: NOTE_EMPTY_TEXT };
      return {
        data: {
          _id: common._id,
          objectType: "note",
          type: "note",
          title: given || titleFromText(text),
          note: text,
          parent: common.parent,
          tags: common.tags,
          color: this.color.value || DEFAULT_NOTE_COLOUR,
          createdAt: now,
          updatedAt: now,
          isDeleted: false,
          isArchived: false,
        },
      };
    }
    const title = given || titleFromText(text, "");
    if (!title) return { error: TASK_TITLE_TEXT };
    const data: Rec = {
      _id: common._id,
      objectType: "task",
      type: "task",
      title,
      note: text,
      parent: common.parent,
      tags: common.tags,
      task: this.dueDate.value ? { dueDate: this.dueDate.value } : {},
    };
    if (this.reminder.value) data.reminder = { dueDate: new Date(this.reminder.value).toISOString() };
    Object.assign(data, { rating: this.rating.value, createdAt: now, updatedAt: now, isDeleted: false, isArchived: false });
    return { data };
  }

  // Saves, then clears the form and hides the window. Answers whether a
  // record was created.
  async save(): Promise<boolean> {
    if (this.saving.value) return false;
    const made = this.record();
    if ("error" in made) {
      this.error.value = made.error;
      this.focusTitle.value++;
      return false;
    }
    batch(() => {
      this.saving.value = true;
      this.error.value = "";
    });
    try {
      await this.c.mutate({ object: "bookmarks", operation: "create", data: made.data as never });
    } catch (error) {
      batch(() => {
        this.error.value = errorText(error);
        this.saving.value = false;
      });
      return false;
    }
    this.clear();
    await this.deps.hide().catch(() => {});
    return true;
  }

  // Escape: an open mention or date menu closes first.
  async escape(): Promise<void> {
    if (this.mention.open) {
      this.mention.close();
      return;
    }
    if (this.dateMenuOpen.value) {
      this.dateMenuOpen.value = false;
      return;
    }
    await this.deps.hide().catch(() => {});
  }

  collectionName(id: string): string {
    const r = this.collectionChoices.value.find((c) => idOf(c) === id);
    return r ? String(r.name ?? r.title ?? id) : id;
  }
}

// Whether a press on `target` starts moving the window: not on text
// fields, buttons, links, the editor or an open menu or list.
export function startsDrag(target: Element | null): boolean {
  if (!target) return false;
  return !target.closest(
    "input, textarea, select, button, a, label, [contenteditable], .composer-editor, .mention-menu, .date-menu, .picker-list, [data-no-drag]",
  );
}
