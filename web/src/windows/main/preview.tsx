// The right-hand pane of the library: the preview of one record (read with
// fetch_objects), its actions (edit, move, archive, trash, restore, delete
// for good), and the editor for a new or changed record. A failed save
// keeps the form as typed and shows the host's text.

import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { errorText } from "../../ipc";
import { useAction } from "./use-action";
import type { LibraryRecord, MainApp } from "./app";
import type { ListModel } from "./list-model";
import {
  draftProblem,
  editPatch,
  isFlagSet,
  kindLabel,
  newRecord,
  recordDate,
  recordKind,
  recordTitle,
  tagIds,
  text,
  type Draft,
} from "./records";
import type { LibraryScope } from "./routes";
import { nameOf } from "./sidebar";

export const GONE_TEXT = "This item is no longer in your library.";

function nowIso(): string {
  return new Date().toISOString();
}

export function DetailPane(props: {
  app: MainApp;
  scope: LibraryScope;
  previewId: string | null;
  composing: Draft["kind"] | null;
  model: ListModel;
  close: () => void;
  open: (id: string) => void;
}) {
  const { app, previewId, composing } = props;
  const record = useSignal<LibraryRecord | null>(null);
  const state = useSignal<"idle" | "loading" | "gone" | "error">("idle");
  const loadError = useSignal<string | null>(null);
  const editing = useSignal(false);

  useEffect(() => {
    editing.value = false;
  }, [previewId]);

  useEffect(() => {
    if (!previewId) {
      record.value = null;
      state.value = "idle";
      return;
    }
    let live = true;
    if (record.value?._id !== previewId) state.value = "loading";
    app.bridge
      .request<unknown[]>("FETCH_OBJECTS", { request: { tableName: "bookmarks", ids: [previewId] } })
      .then((records) => {
        if (!live) return;
        const found = (Array.isArray(records) ? records : []).find(
          (r) => (r as LibraryRecord | null)?._id === previewId,
        ) as LibraryRecord | undefined;
        record.value = found ?? null;
        state.value = found ? "idle" : "gone";
      })
      .catch((error) => {
        if (!live) return;
        loadError.value = app.fail(error);
        state.value = "error";
      });
    return () => {
      live = false;
    };
  }, [previewId, app.dataVersion.value]);

  if (composing) {
    return (
      <aside class="detail-pane" aria-label="New item">
        <Editor
          app={app}
          kind={composing}
          scope={props.scope}
          onDone={(id) => (id ? props.open(id) : props.close())}
        />
      </aside>
    );
  }
  if (!previewId) {
    return (
      <aside class="detail-pane detail-empty" aria-label="Preview">
        <p>Select an item to see it here.</p>
        <p class="hint">Ctrl+Z undoes the last change, Ctrl+Shift+Z redoes it.</p>
      </aside>
    );
  }
  const r = record.value;
  return (
    <aside class="detail-pane" aria-label="Preview" id="preview" data-id={previewId}>
      <div class="detail-top">
        <button type="button" class="icon-button" aria-label="Close preview" onClick={props.close}>
          ×
        </button>
      </div>
      {state.value === "loading" && !r ? <p class="hint">Loading…</p> : null}
      {state.value === "gone" ? (
        <p class="hint" id="preview-gone">
          {GONE_TEXT}
        </p>
      ) : null}
      {state.value === "error" ? (
        <p class="form-error" role="alert">
          {loadError.value}
        </p>
      ) : null}
      {r && state.value !== "gone" ? (
        editing.value ? (
          <Editor app={app} kind={editableKind(r)} record={r} scope={props.scope} onDone={() => (editing.value = false)} />
        ) : (
          <Preview app={app} record={r} onEdit={() => (editing.value = true)} />
        )
      ) : null}
    </aside>
  );
}

function editableKind(r: LibraryRecord): Draft["kind"] {
  const kind = recordKind(r);
  return kind === "note" || kind === "task" ? kind : "bookmark";
}

function Preview(props: { app: MainApp; record: LibraryRecord; onEdit: () => void }) {
  const { app, record: r } = props;
  const { busy, error, run } = useAction();
  const deleted = isFlagSet(r.isDeleted);
  const archived = isFlagSet(r.isArchived);
  const collection = app.collections.value.find((c) => c._id === text(r.parent));
  const tags = tagIds(r).map((id) => app.tags.value.find((t) => t._id === id) ?? { _id: id, name: id });

  const patch = (data: Record<string, unknown>) => ({
    type: "MUTATE",
    request: { object: "bookmarks", operation: "update", data: { _id: r._id, ...data, updatedAt: nowIso() } },
  });
  const lifecycle = (action: "trash" | "restore" | "archive" | "unarchive", data: Record<string, unknown>) =>
    run(() => app.changeWithFallback("MUTATE_LIFECYCLE", { object: "bookmarks", entityIds: [r._id], action }, patch(data)));
  const move = (parent: string) =>
    run(() =>
      app.changeWithFallback(
        "MUTATE_MOVE",
        { object: "bookmarks", entityIds: [r._id], targetId: parent, newParent: parent },
        { type: "MUTATE_BULK", request: { object: "bookmarks", operation: "update", entityIds: [r._id], data: { parent, updatedAt: nowIso() } } },
      ),
    );
  const deleteForGood = () =>
    run(() =>
      app.changeWithFallback(
        "MUTATE_PERMANENT_DELETE",
        { object: "bookmarks", entityIds: [r._id] },
        { type: "MUTATE", request: { object: "bookmarks", operation: "delete", data: { _id: r._id } } },
      ),
    );

  return (
    <article class="preview" data-kind={recordKind(r)}>
      <p class="preview-kind">
        {kindLabel(recordKind(r)).replace(/s$/, "")}
        {text(r.type) && text(r.type) !== recordKind(r) ? ` · ${text(r.type)}` : ""}
        {deleted ? " · in the trash" : archived ? " · archived" : ""}
      </p>
      <h2 id="preview-title">{recordTitle(r)}</h2>
      {text(r.url) ? <p class="preview-url">{text(r.url)}</p> : null}
      {text(r.description) ? <p class="preview-description">{text(r.description)}</p> : null}
      {text(r.text) ? <blockquote class="preview-quote">{text(r.text)}</blockquote> : null}
      {text(r.note) ? (
        <div class="preview-note" id="preview-note">
          {text(r.note)}
        </div>
      ) : null}
      <dl class="preview-facts">
        <dt>Collection</dt>
        <dd>{collection ? nameOf(collection) : "None"}</dd>
        <dt>Tags</dt>
        <dd>{tags.length ? tags.map((t) => <span class="chip" key={t._id}>#{nameOf(t as LibraryRecord)}</span>) : "None"}</dd>
        <dt>Added</dt>
        <dd>{recordDate(r)}</dd>
      </dl>
      {error.value ? (
        <p class="form-error" role="alert" id="preview-error">
          {error.value}
        </p>
      ) : null}
      <div class="preview-actions">
        {deleted ? (
          <>
            <button type="button" id="action-restore" disabled={busy.value} onClick={() => void lifecycle("restore", { isDeleted: false })}>
              Restore
            </button>
            <button
              type="button"
              class="danger"
              id="action-delete"
              disabled={busy.value}
              onClick={() => {
                if (window.confirm("Delete this item for good? This cannot be undone.")) void deleteForGood();
              }}
            >
              Delete for good
            </button>
          </>
        ) : (
          <>
            <button type="button" class="primary" id="action-edit" disabled={busy.value} onClick={props.onEdit}>
              Edit
            </button>
            <label class="move">
              <span>Move to</span>
              <select
                id="action-move"
                disabled={busy.value}
                value={text(r.parent) || "0"}
                onChange={(e) => {
                  void move((e.target as HTMLSelectElement).value);
                }}
              >
                <option value="0">No collection</option>
                {app.collections.value
                  .filter((c) => !isFlagSet(c.isDeleted))
                  .map((c) => (
                    <option value={c._id} key={c._id}>
                      {nameOf(c)}
                    </option>
                  ))}
              </select>
            </label>
            <button type="button" id="action-archive" disabled={busy.value} onClick={() => void (archived ? lifecycle("unarchive", { isArchived: false }) : lifecycle("archive", { isArchived: true }))}>
              {archived ? "Unarchive" : "Archive"}
            </button>
            <button type="button" class="danger" id="action-trash" disabled={busy.value} onClick={() => void lifecycle("trash", { isDeleted: true })}>
              Move to trash
            </button>
          </>
        )}
      </div>
    </article>
  );
}

function Editor(props: {
  app: MainApp;
  kind: Draft["kind"];
  record?: LibraryRecord;
  scope: LibraryScope;
  onDone: (id: string | null) => void;
}) {
  const { app, record: r } = props;
  const title = useSignal(r ? text(r.title) : "");
  const note = useSignal(r ? text(r.note) : "");
  const url = useSignal(r ? text(r.url) : "");
  const busy = useSignal(false);
  const error = useSignal<string | null>(null);

  const save = async (e: Event) => {
    e.preventDefault();
    const draft: Draft = { kind: props.kind, title: title.value, note: note.value, url: url.value };
    const problem = draftProblem(draft);
    if (problem) {
      error.value = problem;
      return;
    }
    busy.value = true;
    error.value = null;
    try {
      if (r) {
        const patch = editPatch(r, draft, nowIso());
        if (patch) await app.change("MUTATE", { object: "bookmarks", operation: "update", data: patch });
        props.onDone(r._id);
      } else {
        const id = crypto.randomUUID();
        const scope = props.scope;
        const parent = scope.kind === "collection" && !scope.smart ? scope.id : "0";
        const tags = scope.kind === "tag" ? [scope.id] : [];
        await app.change("MUTATE", {
          object: "bookmarks",
          operation: "create",
          data: newRecord(draft, id, nowIso(), parent, tags),
        });
        props.onDone(id);
      }
    } catch (err) {
      // What was typed stays in the form.
      error.value = errorText(err);
    } finally {
      busy.value = false;
    }
  };

  const heading = r ? `Edit ${kindLabel(props.kind).replace(/s$/, "").toLowerCase()}` : `New ${kindLabel(props.kind).replace(/s$/, "").toLowerCase()}`;
  return (
    <form class="editor" id="editor" onSubmit={(e) => void save(e)} onKeyDown={(e) => {
      if ((e.ctrlKey || e.metaKey) && e.key === "Enter") void save(e);
    }}>
      <h2>{heading}</h2>
      <label>
        Title
        <input id="editor-title" autoFocus value={title.value} onInput={(e) => (title.value = (e.target as HTMLInputElement).value)} />
      </label>
      {props.kind === "bookmark" ? (
        <label>
          Address
          <input id="editor-url" type="url" value={url.value} onInput={(e) => (url.value = (e.target as HTMLInputElement).value)} />
        </label>
      ) : null}
      <label>
        {props.kind === "task" ? "Description" : "Note"}
        <textarea id="editor-note" rows={10} value={note.value} onInput={(e) => (note.value = (e.target as HTMLTextAreaElement).value)} />
      </label>
      {error.value ? (
        <p class="form-error" role="alert" id="editor-error">
          {error.value}
        </p>
      ) : null}
      <div class="editor-actions">
        <button type="submit" class="primary" id="editor-save" disabled={busy.value}>
          {busy.value ? "Saving…" : "Save"}
        </button>
        <button type="button" id="editor-cancel" onClick={() => props.onDone(r ? r._id : null)}>
          Cancel
        </button>
      </div>
    </form>
  );
}
