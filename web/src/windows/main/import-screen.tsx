// The import screen: choose files, send them through the host's import,
// follow its steps and the job's tasks, and finish an earlier import's
// library refresh when one is owed.

import { useEffect, useMemo, useRef } from "preact/hooks";
import type { MainApp } from "./app";
import { ImportModel, outcomeText, STAGE_TEXT, taskState } from "./import-model";

function size(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export function ImportScreen({ app }: { app: MainApp }) {
  const model = useMemo(() => new ImportModel(app), [app]);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const stop = app.onImportStage((stage) => model.onStage(stage));
    void model.start();
    return () => {
      stop();
      model.dispose();
    };
  }, [model]);

  const files = model.files.value;
  const running = model.running.value;
  const stage = model.stage.value;
  const outcome = model.outcome.value;
  const tasks = model.tasks.value;
  const downloaded = app.downloadedRecords.value;
  const failedStages = model.failedStages;

  return (
    <main class="import-screen" data-screen="import">
      <header class="import-head">
        <a href="#/all" class="back-link" id="import-back">
          ← Library
        </a>
        <h1>Import</h1>
        <p class="import-intro">
          Bring bookmarks, notes and highlights exported from another service or from your browser into your library. Your
          pending changes are saved first; a ZIP archive is imported on its own.
        </p>
      </header>

      {model.pendingRefresh.value ? (
        <section class="import-card import-pending" id="import-pending">
          <p>An earlier import finished on the service, but your library was not refreshed with it yet.</p>
          <button type="button" class="primary" id="import-retry-refresh" disabled={model.refreshing.value} onClick={() => void model.retryRefresh()}>
            {model.refreshing.value ? "Refreshing…" : "Refresh my library"}
          </button>
        </section>
      ) : null}

      <section class="import-card">
        <div
          class="drop-zone"
          onDragOver={(e) => e.preventDefault()}
          onDrop={(e) => {
            e.preventDefault();
            if (e.dataTransfer?.files) model.choose(e.dataTransfer.files);
          }}
        >
          <input
            ref={input}
            type="file"
            multiple
            id="import-files"
            class="visually-hidden"
            disabled={running}
            onChange={(e) => {
              const el = e.target as HTMLInputElement;
              if (el.files) model.choose(el.files);
              el.value = "";
            }}
          />
          <button type="button" id="import-choose" disabled={running} onClick={() => input.current?.click()}>
            Choose files…
          </button>
          <span class="drop-hint">or drop them here</span>
        </div>

        {files.length > 0 ? (
          <ul class="import-files" id="import-file-list">
            {files.map((f, i) => (
              <li key={`${f.name}:${f.size}`}>
                <span class="file-name">{f.name}</span>
                <span class="file-size">{size(f.size)}</span>
                <button type="button" class="icon-button" aria-label={`Remove ${f.name}`} disabled={running} onClick={() => model.remove(i)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        ) : null}

        <div class="import-actions">
          <button type="button" class="primary" id="import-start" disabled={running || files.length === 0} onClick={() => void model.run()}>
            {running ? "Importing…" : files.length > 1 ? `Import ${files.length} files` : "Import"}
          </button>
        </div>

        {running ? (
          <div class="import-progress" id="import-progress" role="status">
            <div class="progress" role="progressbar" aria-label="Importing" />
            <span>
              {stage ? STAGE_TEXT[stage] : "Starting…"}
              {stage === "refreshing-library" && downloaded ? ` ${downloaded.toLocaleString()} items so far` : ""}
            </span>
          </div>
        ) : null}

        {model.error.value ? (
          <p class="form-error" role="alert" id="import-error">
            {model.error.value}
          </p>
        ) : null}

        {outcome ? (
          <p class="import-result" role="status" id="import-result">
            {outcomeText(outcome)}
          </p>
        ) : null}
      </section>

      {tasks.length > 0 ? (
        <section class="import-card" id="import-tasks">
          <h2>Import job</h2>
          <table class="import-task-table">
            <thead>
              <tr>
                <th>File</th>
                <th>Step</th>
                <th>State</th>
              </tr>
            </thead>
            <tbody>
              {tasks.map((t, i) => (
                <tr key={i} class={`task-${taskState(t.status)}`}>
                  <td>{t.file || "—"}</td>
                  <td>{t.stage || "—"}</td>
                  <td>{t.status}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <div class="import-actions">
            <button type="button" id="import-check" disabled={model.checkingTasks.value} onClick={() => void model.checkTasks(true)}>
              {model.checkingTasks.value ? "Checking…" : "Check again"}
            </button>
            {failedStages.length > 0 ? (
              <button type="button" class="primary" id="import-retry-tasks" onClick={() => void model.retryFailed()}>
                Retry failed steps
              </button>
            ) : null}
          </div>
        </section>
      ) : null}
    </main>
  );
}
