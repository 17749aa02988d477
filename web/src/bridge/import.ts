// Imports started from the main window: the outbox is pushed first (an
// import on top of unsaved changes could undo them), then the files go to
// the host or, for a ZIP archive, to the cloud API in chunks; a full import
// is followed by a fresh read snapshot.

import type { Commands } from "./workspace";
import type { ArchiveUploader } from "./bridge";

export interface ImportFile {
  name: string;
  contentType: string;
  bytes: Uint8Array | Blob;
}

// The steps of an import with sync, as announced while it runs.
export type ImportStage = "saving-changes" | "sending-files" | "refreshing-library" | "updating-workspace";

export interface ImportDeps {
  commands: Commands;
  progress?(stage: ImportStage): void;
  online(): boolean;
  uploadArchive?: ArchiveUploader | undefined;
  workspace(): Promise<void>;
  requestRebuild(): void;
}

export const OFFLINE_IMPORT_TEXT = "Imports require an internet connection.";
export const ZIP_ALONE_TEXT = "A ZIP archive must be imported by itself. Remove the other files and try again.";
export const NO_FILES_TEXT = "Choose at least one file to import.";
export const PENDING_CHANGES_TEXT = "Your pending changes could not be saved yet. Reconnect and retry the import.";
export const OFFLINE_REFRESH_TEXT = "Refreshing your library requires an internet connection.";

export function isZip(file: ImportFile): boolean {
  return /\.zip$/i.test(file.name) || /zip/i.test(file.contentType ?? "");
}

export async function encodeFile(file: ImportFile): Promise<{ name: string; contentType: string; bytesBase64: string }> {
  const bytes = file.bytes instanceof Uint8Array ? file.bytes : new Uint8Array(await file.bytes.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { name: file.name, contentType: file.contentType || "application/octet-stream", bytesBase64: btoa(binary) };
}

export async function importWithSync(
  deps: ImportDeps,
  input: { importId: string; files: ImportFile[] },
): Promise<unknown> {
  const c = deps.commands;
  const { files, importId } = input;
  if (!deps.online()) throw new Error(OFFLINE_IMPORT_TEXT);
  const zip = files.some(isZip);
  if (zip && files.length !== 1) throw new Error(ZIP_ALONE_TEXT);
  if (files.length === 0) throw new Error(NO_FILES_TEXT);

  deps.progress?.("saving-changes");
  const sync = await c.sync_mutations({ mode: "reconnect" });
  if ((typeof sync?.pending === "number" ? sync.pending : 0) !== 0) throw new Error(PENDING_CHANGES_TEXT);

  let result: { status?: string; jobId?: string; sync?: { mode?: string }; archiveJobId?: string };
  let archiveJobId: string | undefined;
  deps.progress?.("sending-files");
  if (zip) {
    if (!deps.uploadArchive) throw new Error("Archive imports are not available.");
    const file = files[0]!;
    result = await deps.uploadArchive(file, importId, async (jobId) => {
      archiveJobId = jobId;
      await c.set_pending_import_refresh({ data: { archiveJobId: jobId, filename: file.name, importId } });
    });
    await c.set_pending_import_refresh({ data: null });
  } else {
    result = (await c.import_csv({ importId, files: await Promise.all(files.map(encodeFile)) } as never)) as typeof result;
  }

  if (result?.sync?.mode === "full" && result.status !== "queued" && result.status !== "parsing") {
    await c.set_pending_import_refresh({
      data: { importId, importResult: result as never, archiveJobId: (archiveJobId ?? result.archiveJobId ?? null) as never },
    });
    deps.progress?.("refreshing-library");
    await c.refresh_read_snapshot();
  }
  await c.set_pending_import_refresh({ data: null });
  deps.progress?.("updating-workspace");
  await deps.workspace();
  return result;
}

// Each chunk of an archive is tried up to three times, waiting a little
// longer after each failed try.
export async function withRetries<T>(send: () => Promise<T>, attempts = 3, waitMs = 500): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await send();
    } catch (error) {
      if (attempt >= attempts) throw error;
      await new Promise((resolve) => setTimeout(resolve, waitMs * attempt));
    }
  }
}

export async function retryImportRefresh(deps: ImportDeps): Promise<null> {
  if (!deps.online()) throw new Error(OFFLINE_REFRESH_TEXT);
  await deps.commands.refresh_read_snapshot();
  await deps.commands.set_pending_import_refresh({ data: null });
  await deps.workspace();
  deps.requestRebuild();
  return null;
}
