// How library records read on screen, and the change requests the library
// screens send for them. Pure functions.

import type { LibraryRecord } from "./app";

export function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function recordTitle(r: LibraryRecord): string {
  const title = text(r.title).trim();
  if (title) return title;
  const body = text(r.text).trim() || text(r.note).trim();
  if (body) return body.split("\n")[0]!.slice(0, 120);
  return text(r.url) || "Untitled";
}

export function recordKind(r: LibraryRecord): string {
  return text(r.objectType) || "bookmark";
}

export const KIND_LABELS: Record<string, string> = {
  bookmark: "Bookmarks",
  note: "Notes",
  task: "Tasks",
  highlight: "Highlights",
  file: "Files",
};

export function kindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind.charAt(0).toUpperCase() + kind.slice(1);
}

// One formatter for every row: toLocaleDateString builds a new one per
// call, which costs more than the rest of a row.
let dateFormat: Intl.DateTimeFormat | null = null;

export function recordDate(r: LibraryRecord): string {
  const value = r.createdAt;
  const ms = typeof value === "number" ? (Math.abs(value) < 1e10 ? value * 1000 : value) : Date.parse(text(value));
  if (!Number.isFinite(ms)) return "";
  dateFormat ??= new Intl.DateTimeFormat(undefined, { year: "numeric", month: "short", day: "numeric" });
  return dateFormat.format(new Date(ms));
}

export function tagIds(r: LibraryRecord): string[] {
  return Array.isArray(r.tags) ? r.tags.filter((t): t is string => typeof t === "string") : [];
}

export function isFlagSet(value: unknown): boolean {
  if (value === true) return true;
  if (typeof value === "number") return Number.isInteger(value) && value !== 0;
  if (typeof value === "string") return value === "1" || value.toLowerCase() === "true";
  return false;
}

export interface Draft {
  kind: "note" | "task" | "bookmark";
  title: string;
  note: string;
  url: string;
}

export const DRAFT_EMPTY_TEXT = "Write a title or some text before saving.";
export const DRAFT_URL_TEXT = "A bookmark needs its address.";

// The record a new item starts as; `parent` and `tags` come from the view.
export function newRecord(
  draft: Draft,
  id: string,
  now: string,
  parent: string,
  tags: string[],
): Record<string, unknown> {
  const title = draft.title.trim();
  const note = draft.note;
  const data: Record<string, unknown> = {
    _id: id,
    objectType: draft.kind,
    type: draft.kind === "bookmark" ? "link" : draft.kind,
    title: title || (draft.kind === "note" ? firstLine(note) || "Untitled Note" : title),
    note,
    parent,
    tags,
    color: draft.kind === "note" ? "blue" : "gray",
    createdAt: now,
    updatedAt: now,
    isDeleted: false,
    isArchived: false,
  };
  if (draft.kind === "bookmark") data.url = draft.url.trim();
  return data;
}

export function draftProblem(draft: Draft): string | null {
  if (draft.kind === "bookmark" && !draft.url.trim()) return DRAFT_URL_TEXT;
  if (!draft.title.trim() && !draft.note.trim() && draft.kind !== "bookmark") return DRAFT_EMPTY_TEXT;
  return null;
}

function firstLine(text: string): string {
  const line = text.split("\n").find((l) => l.trim()) ?? "";
  return line.replace(/^[#>*\-\s]+/, "").replace(/\s+/g, " ").trim().slice(0, 96);
}

// An edit: only what changed, with the time of the change.
export function editPatch(r: LibraryRecord, draft: Draft, now: string): Record<string, unknown> | null {
  const patch: Record<string, unknown> = { _id: r._id };
  if (draft.title !== text(r.title)) patch.title = draft.title;
  if (draft.note !== text(r.note)) patch.note = draft.note;
  if (recordKind(r) === "bookmark" && draft.url !== text(r.url)) patch.url = draft.url;
  if (Object.keys(patch).length === 1) return null;
  patch.updatedAt = now;
  return patch;
}
