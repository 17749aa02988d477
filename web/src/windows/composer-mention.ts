// The composers' mention menu: typing "@" in the editor offers the
// collections and "#" the tags that the pickers loaded when the window was
// shown (no further command: the composers only read what they listed).
// Choosing one writes its name in place of what was typed and files the
// record there (the collection becomes the record's parent, the tag joins
// its tags), exactly as the pickers would.

import { batch, signal } from "@preact/signals";
import { idOf, titleOf, type Rec } from "./floating/common";

export type MentionKind = "collection" | "tag";

export const MENTION_LIMIT = 20;
// Longer than any name worth searching for: past it the "@" was not a mention.
const MENTION_QUERY_MAX = 60;

export interface MentionToken {
  kind: MentionKind;
  // Where the trigger character is, and the caret (the end of the query).
  start: number;
  end: number;
  query: string;
}

export interface MentionChoice {
  kind: MentionKind;
  id: string;
  name: string;
}

// The mention being typed at `caret`: a trigger at the start of the text or
// after white space, followed by the query up to the caret on the same line.
// A tag query stops at white space (a "#" and a space is a heading); a
// collection query may hold spaces, as collection names do, but never
// begins with one.
export function mentionAt(text: string, caret: number): MentionToken | null {
  const before = text.slice(0, caret);
  const lineStart = before.lastIndexOf("\n") + 1;
  for (let i = before.length - 1; i >= lineStart && before.length - i <= MENTION_QUERY_MAX + 1; i--) {
    const ch = before[i]!;
    if (ch !== "@" && ch !== "#") continue;
    if (i > 0 && !/\s/.test(before[i - 1]!)) continue;
    const query = before.slice(i + 1);
    const kind: MentionKind = ch === "@" ? "collection" : "tag";
    if (/^\s/.test(query)) return null;
    if (kind === "tag" && /\s/.test(query)) return null;
    return { kind, start: i, end: caret, query };
  }
  return null;
}

function nameOf(r: Rec): string {
  return titleOf(r, idOf(r));
}

// The choices for a query: names that begin with it first, then names that
// contain it, each group in the list's own (name) order; at most `limit`.
export function mentionMatches(records: readonly Rec[], kind: MentionKind, query: string, limit = MENTION_LIMIT): MentionChoice[] {
  const q = query.trim().toLowerCase();
  const starts: MentionChoice[] = [];
  const contains: MentionChoice[] = [];
  for (const r of records) {
    const id = idOf(r);
    if (!id) continue;
    const name = nameOf(r);
    const lower = name.toLowerCase();
    if (!q || lower.startsWith(q)) starts.push({ kind, id, name });
    else if (lower.includes(q)) contains.push({ kind, id, name });
    if (starts.length >= limit) break;
  }
  return [...starts, ...contains].slice(0, limit);
}

// The text with the typed mention replaced by the chosen name and a space,
// and where the caret goes.
export function insertMention(text: string, token: MentionToken, choice: MentionChoice): { text: string; caret: number } {
  const mark = token.kind === "collection" ? "@" : "#";
  // A tag name is one word in the text, so that it reads back as a tag.
  const name = token.kind === "tag" ? choice.name.replace(/\s+/g, "-") : choice.name;
  const inserted = `${mark}${name}`;
  const after = text.slice(token.end);
  const spacer = after.startsWith(" ") ? "" : " ";
  const out = text.slice(0, token.start) + inserted + spacer + after;
  return { text: out, caret: token.start + inserted.length + 1 };
}

export interface MentionSources {
  collections(): readonly Rec[];
  tags(): readonly Rec[];
  choose(choice: MentionChoice): void;
}

// The open menu: what was typed, what it offers and which entry is selected.
export class MentionMenu {
  readonly token = signal<MentionToken | null>(null);
  readonly choices = signal<MentionChoice[]>([]);
  readonly selected = signal(0);
  // A menu closed with Escape stays closed until the mention changes.
  private dismissedAt: number | null = null;

  constructor(private readonly sources: MentionSources) {}

  get open(): boolean {
    return this.token.value !== null;
  }

  // The editor's text or caret changed.
  update(text: string, caret: number): void {
    const token = mentionAt(text, caret);
    if (!token || token.start === this.dismissedAt) {
      if (!token) this.dismissedAt = null;
      this.close(false);
      return;
    }
    const records = token.kind === "collection" ? this.sources.collections() : this.sources.tags();
    const choices = mentionMatches(records, token.kind, token.query);
    // A space after a name that matches nothing: the "@" was plain text.
    if (choices.length === 0 && /\s/.test(token.query)) {
      this.close(false);
      return;
    }
    const same = this.token.value?.start === token.start && this.token.value?.kind === token.kind;
    batch(() => {
      this.token.value = token;
      this.choices.value = choices;
      if (!same || this.selected.value >= choices.length) this.selected.value = 0;
    });
  }

  move(by: number): void {
    const n = this.choices.value.length;
    if (n === 0) return;
    this.selected.value = (this.selected.value + by + n) % n;
  }

  close(dismissed = true): void {
    if (dismissed && this.token.value) this.dismissedAt = this.token.value.start;
    batch(() => {
      this.token.value = null;
      this.choices.value = [];
      this.selected.value = 0;
    });
  }

  // Chooses an entry (the selected one by default): answers the new text
  // and caret, or null when nothing could be chosen.
  choose(text: string, index = this.selected.value): { text: string; caret: number } | null {
    const token = this.token.value;
    const choice = this.choices.value[index];
    if (!token || !choice) return null;
    this.sources.choose(choice);
    this.dismissedAt = null;
    this.close(false);
    return insertMention(text, token, choice);
  }

  // A key pressed in the editor while the menu may be open: answers whether
  // the menu took it (the caller then stops it from doing anything else).
  key(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): "move" | "choose" | "close" | null {
    if (!this.open || e.altKey || e.ctrlKey || e.metaKey) return null;
    switch (e.key) {
      case "ArrowDown":
        this.move(1);
        return "move";
      case "ArrowUp":
        this.move(-1);
        return "move";
      case "Enter":
      case "Tab":
        return this.choices.value.length > 0 && !e.shiftKey ? "choose" : null;
      case "Escape":
        this.close();
        return "close";
      default:
        return null;
    }
  }
}
