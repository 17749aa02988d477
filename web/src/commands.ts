// One typed wrapper per host command. Each sends the command's name and one
// argument object (records under `request`, other values at the top level)
// and resolves with the host's JSON answer or rejects with a CommandError
// carrying the host's error text. Values that the host reads as "absent"
// when null are sent as null where the wrapper says so.

import { invoke, invokeRaw, type JsonValue } from "./ipc";

export type JsonObject = { [key: string]: JsonValue };

// ---- Records -------------------------------------------------------------

export type SortDirection = "asc" | "desc";

export interface SortOptions {
  field: string;
  direction: SortDirection;
}

export interface PaginationOptions {
  page: number;
  pageSize: number;
}

export interface GetDataRequest {
  tableName: string;
  search?: string;
  queryObject?: JsonValue;
  contextFilters?: JsonValue;
  sortOptions?: SortOptions;
  paginationOptions?: PaginationOptions;
  queryContext?: JsonValue;
  dashboardContext?: JsonValue;
  includeFacets?: boolean;
  includeIds?: boolean;
  facetFields?: string[];
  dashboardId?: string;
}

export interface GetDataResult {
  orderedIds?: string[];
  total?: number;
  facets?: JsonValue;
  performance?: JsonValue;
  [key: string]: unknown;
}

export interface FetchObjectsRequest {
  tableName: string;
  ids: string[];
}

export interface SearchLibraryRequest {
  query: string;
  limit: number;
}

export interface DashboardOrderRequest {
  dashboardId: string;
  bookmarkId: string;
  sortOrder: number;
}

export interface RecentLimitRequest {
  limit: number | null;
}

export interface RecentAssignmentsRequest {
  type: "collection_assigned" | "tag_assigned";
  limit: number | null;
}

export interface TrackEventRequest {
  type: string;
  id: string;
  name?: string | null;
  context?: JsonValue;
}

export interface MutationRequest {
  object: string;
  operation: string;
  data: JsonValue;
  skipHistory?: boolean;
}

export interface BulkMutationRequest {
  object: string;
  operation: string;
  entityIds: string[];
  data: JsonValue;
  skipHistory?: boolean;
}

export interface CompoundMutationRequest {
  object: string;
  selectedIds: string[];
  targetId: string;
  skipHistory?: boolean;
}

export interface MoveMutationRequest {
  object: string;
  entityIds: string[];
  targetId: string;
  newParent?: string | null;
}

export interface CleanupMutationRequest {
  object: string;
}

export interface LifecycleMutationRequest {
  object: string;
  entityIds: string[];
  action: string;
}

export interface PermanentDeleteMutationRequest {
  object: string;
  entityIds: string[];
}

export interface MutationResult {
  mutationId?: string | null;
  events: JsonValue[];
  affectedCount?: number;
  removedCount?: number;
  deletedCount?: number;
  hasMore?: boolean;
}

export interface HistoryActionResult {
  status: string;
  mutationId?: string | null;
  events: JsonValue[];
  error?: string | null;
}

export type SyncMode = "flush" | "reconnect";

export interface SyncMutationsRequest {
  mode?: SyncMode;
}

export interface SyncRunResult {
  resetRequired?: boolean;
  events?: JsonValue[];
  rejections?: JsonValue[];
  pushed?: number;
  pushError?: string | null;
  hasMore?: boolean;
  pending?: number;
  [key: string]: unknown;
}

export interface CancelUploadRequest {
  id: string;
}

export interface CompleteUploadRequest {
  id: string;
  fileName: string;
  fileSize?: number;
  contentType: string;
}

export interface DownloadBackupRequest {
  key: string;
}

export interface DownloadFileRequest {
  url: string;
}

export interface AiReadingFeaturesRequest {
  query: string;
  type: string;
  translateTolanguage?: string;
  provider?: string;
  model?: string;
}

export interface BatchUploadRequest {
  batch: JsonObject[];
}

export interface DownloadUrlRequest {
  id: string;
  fileName?: string;
}

export interface FilePreviewRequest {
  id?: string | null;
  fileName?: string | null;
  key?: string | null;
}

export interface ImportJobRequest {
  jobId: string;
}

export interface PermanentCopyRequest {
  bookmarkId: string;
  operation?: string;
}

export interface GetReadModeRequest {
  bookmarkId: string;
  url?: string | null;
}

export interface UploadUrlRequest {
  id: string;
  fileName: string;
  fileSize?: number | null;
  contentType?: string | null;
  purpose?: string | null;
}

export interface ImportCsvFile {
  name: string;
  contentType: string;
  bytesBase64: string;
}

export interface ImportCsvRequest {
  importId?: string;
  files: ImportCsvFile[];
}

export interface AiCustomPropertiesRequest {
  url: string;
  type?: string;
  properties?: JsonValue;
  context?: JsonValue;
}

export interface RetryImportTasksRequest {
  jobId: string;
  stages?: string[];
}

export interface SetPendingImportRequest {
  data: JsonObject | null;
}

export interface SimilarRequest {
  id: string;
  type: "image" | "bookmark";
  limit?: number;
}

export interface SuggestRequest {
  id?: string;
  query?: string;
  limit?: number;
}

export interface FileBytesResult {
  contentType: string;
  bytesBase64: string;
}

// ---- Answers -------------------------------------------------------------
// The shapes the host builds itself; answers that pass the service's JSON
// through stay JsonValue/JsonObject.

export interface AuthStatus {
  state: "authenticated" | "unauthenticated";
  user: JsonObject | null;
}

export interface ReadManifest {
  revision: number;
  lastRefreshedAt: number | null;
  counts: Record<string, number>;
  performance: {
    databaseReadyMs: number | null;
    p0DocumentCount: number | null;
    p0IndexBootstrapMs: number | null;
  };
}

export interface RecentSearch {
  query: string;
  mode: string | null;
  timestamp: number;
}

export interface RecentItem {
  section: string;
  id: string;
  timestamp: number;
}

// Each section's recent ids, and the sections merged by time.
export interface RecentDashboards {
  collections: JsonValue[];
  tags: JsonValue[];
  types: JsonValue[];
  bookmarks: JsonValue[];
  notes: JsonValue[];
  items: RecentItem[];
}

// The file-management and backup commands: the service's status and data.
export interface FileServiceResult {
  status: string;
  data?: JsonValue;
}

export interface SuggestResult {
  collections: JsonValue;
  tags: JsonValue;
  newTags: JsonValue;
}

export interface AiFeatureResult {
  success: boolean;
  data?: JsonValue;
  error?: string;
  usage?: JsonValue;
}

export interface ContentResult {
  status: "success";
  data: JsonValue;
}

export interface ClipboardEntry {
  id: number;
  content: string;
  [key: string]: unknown;
}

// ---- Application shell ---------------------------------------------------

export const close_composer = () => invoke<null>("close_composer");
export const open_composer = (kind: "note" | "task") => invoke<null>("open_composer", { kind });
export const open_route_in_app = (route: string) => invoke<null>("open_route_in_app", { route });
export const take_pending_app_route = () =>
  invoke<{ route: string } | null>("take_pending_app_route");
export const take_pending_preview_deep_link = () =>
  invoke<{ entityId: string } | null>("take_pending_preview_deep_link");
export const open_library_item_in_app = (entityId: string) =>
  invoke<null>("open_library_item_in_app", { entityId });

// ---- Library store -------------------------------------------------------

export const get_read_manifest = () => invoke<ReadManifest>("get_read_manifest");
export const refresh_read_snapshot = () => invoke<JsonObject>("refresh_read_snapshot");

// ---- Library query engine ------------------------------------------------

export const fetch_objects = (request: FetchObjectsRequest) =>
  invoke<JsonObject[]>("fetch_objects", { request });
export const get_data = (request: GetDataRequest) => invoke<GetDataResult>("get_data", { request });
export const list_user_settings = () => invoke<JsonObject[]>("list_user_settings");
export const rebuild_search_index = () =>
  invoke<{ rebuilt: boolean; durationMs?: number }>("rebuild_search_index");
export const search_library = (query: string, limit = 40) =>
  invoke<JsonObject[]>("search_library", { request: { query, limit } satisfies SearchLibraryRequest });
export const upsert_dashboard_order = (request: DashboardOrderRequest) =>
  invoke<null>("upsert_dashboard_order", { request });

// ---- Local history -------------------------------------------------------

export const clear_clipboard_history = () => invoke<null>("clear_clipboard_history");
export const copy_clipboard_item = (id: number) => invoke<null>("copy_clipboard_item", { id });
export const delete_clipboard_item = (id: number) => invoke<null>("delete_clipboard_item", { id });
export const get_recent_assignments = (
  type: RecentAssignmentsRequest["type"],
  limit: number | null = null,
) =>
  invoke<JsonValue>("get_recent_assignments", {
    request: { type, limit } satisfies RecentAssignmentsRequest,
  });
export const get_recent_dashboards = (limit: number | null = null) =>
  invoke<RecentDashboards>("get_recent_dashboards", { request: { limit } satisfies RecentLimitRequest });
export const get_recent_searches = (limit: number | null = null) =>
  invoke<RecentSearch[]>("get_recent_searches", { request: { limit } satisfies RecentLimitRequest });
export const get_stats = () => invoke<JsonObject>("get_stats");
export const open_bookmark = (url: string) => invoke<null>("open_bookmark", { url });
export const refresh_bookmarks = () => invoke<number>("refresh_bookmarks");
export const search_bookmarks = (query: string, limit = 100) =>
  invoke<JsonObject[]>("search_bookmarks", { query, limit });
export const search_clipboard = (query: string, limit = 100) =>
  invoke<ClipboardEntry[]>("search_clipboard", { query, limit });
export const set_clipboard_enabled = (enabled: boolean) =>
  invoke<null>("set_clipboard_enabled", { enabled });
export const set_clipboard_pinned = (id: number, pinned: boolean) =>
  invoke<null>("set_clipboard_pinned", { id, pinned });
export const track_event = (request: TrackEventRequest) =>
  invoke<{ success: boolean }>("track_event", {
    request: { ...request, name: request.name ?? null, context: request.context ?? null },
  });

// ---- Mutation engine -----------------------------------------------------

export const clear_outbox = () => invoke<{ clearedCount: number }>("clear_outbox");
export const history_action = (action: "undo" | "redo") =>
  invoke<HistoryActionResult>("history_action", { action });
export const mutate = (request: MutationRequest) => invoke<MutationResult>("mutate", { request });
export const mutate_bulk = (request: BulkMutationRequest) =>
  invoke<MutationResult>("mutate_bulk", { request });
export const mutate_cleanup = (request: CleanupMutationRequest) =>
  invoke<MutationResult>("mutate_cleanup", { request });
export const mutate_compound = (request: CompoundMutationRequest) =>
  invoke<MutationResult>("mutate_compound", { request });
export const mutate_lifecycle = (request: LifecycleMutationRequest) =>
  invoke<MutationResult>("mutate_lifecycle", { request });
export const mutate_move = (request: MoveMutationRequest) =>
  invoke<MutationResult>("mutate_move", { request });
export const mutate_permanent_delete = (request: PermanentDeleteMutationRequest) =>
  invoke<MutationResult>("mutate_permanent_delete", { request });

// ---- Account and sign-in -------------------------------------------------

export const get_auth_status = () => invoke<AuthStatus>("get_auth_status");
export const save_session_token = (token: string) => invoke<null>("save_session_token", { token });
export const start_apple_login = (authorizationUrl: string) =>
  invoke<{ status: string }>("start_apple_login", { authorizationUrl });
export const take_pending_google_auth_callback = () =>
  invoke<JsonObject | null>("take_pending_google_auth_callback");
export const create_new_user = (email: string, name: string, picture: string | null = null) =>
  invoke<JsonObject>("create_new_user", { email, name, picture });
export const disable_2fa = (code: string) => invoke<JsonObject>("disable_2fa", { code });
export const enable_2fa = (code: string) => invoke<JsonObject>("enable_2fa", { code });
export const generate_2fa = () => invoke<JsonObject>("generate_2fa");
export const get_2fa_status = () => invoke<JsonObject>("get_2fa_status");
export const get_current_user = () => invoke<JsonObject | null>("get_current_user");
export const get_sessions = () => invoke<JsonObject>("get_sessions");
export const initiate_email_login = (email: string) =>
  invoke<JsonObject>("initiate_email_login", { email });
export const login_with_apple = (identityToken: string, nonce: string, name: string | null = null) =>
  invoke<JsonObject>("login_with_apple", { identityToken, nonce, name });
export const logout = () => invoke<null>("logout");
export const logout_sessions = (sessions: string[]) =>
  invoke<JsonObject>("logout_sessions", { sessions });
export const recover_totp = (challenge: string, backupCode: string) =>
  invoke<JsonObject>("recover_totp", { challenge, backupCode });
export const regenerate_2fa_backup_codes = (code: string) =>
  invoke<JsonObject>("regenerate_2fa_backup_codes", { code });
export const revoke_personal_access_token = (patId: string | number) =>
  invoke<JsonObject>("revoke_personal_access_token", { patId });
export const start_google_login = () => invoke<{ status: string }>("start_google_login");
export const verify_email_login = (email: string, verificationToken: string) =>
  invoke<JsonObject>("verify_email_login", { email, verificationToken });
export const verify_totp = (challenge: string, code: string) =>
  invoke<JsonObject>("verify_totp", { challenge, code });

// ---- Sync ----------------------------------------------------------------

export const sync_mutations = (request: SyncMutationsRequest = { mode: "flush" }) =>
  invoke<SyncRunResult>("sync_mutations", { request });
export const ws_connect = (clientId: string) => invoke<null>("ws_connect", { clientId });
export const ws_disconnect = () => invoke<null>("ws_disconnect");
export const ws_reset_retries = () => invoke<null>("ws_reset_retries");
export const ws_status = () => invoke<{ status: string }>("ws_status");

// ---- Cloud services ------------------------------------------------------

export const cancel_file_upload = (request: CancelUploadRequest) =>
  invoke<FileServiceResult>("cancel_file_upload", { request });
export const complete_file_upload = (request: CompleteUploadRequest) =>
  invoke<FileServiceResult>("complete_file_upload", {
    request: { ...request, fileSize: request.fileSize ?? 0 },
  });
export const download_backup = (request: DownloadBackupRequest) =>
  invoke<FileServiceResult>("download_backup", { request });
export const download_file = (request: DownloadFileRequest) =>
  invoke<FileBytesResult>("download_file", { request });
export const fetch_latest_read_modes_cmd = () => invoke<null>("fetch_latest_read_modes_cmd");
export const get_ai_reading_features = (request: AiReadingFeaturesRequest) =>
  invoke<AiFeatureResult>("get_ai_reading_features", { request });
export const get_batch_upload_urls = (request: BatchUploadRequest) =>
  invoke<FileServiceResult>("get_batch_upload_urls", { request });
export const get_download_url = (request: DownloadUrlRequest) =>
  invoke<FileServiceResult>("get_download_url", { request });
export const get_file_preview = (request: FilePreviewRequest) =>
  invoke<FileBytesResult>("get_file_preview", {
    request: {
      id: request.id ?? null,
      fileName: request.fileName ?? null,
      key: request.key ?? null,
    },
  });
export const get_import_task_status = (request: ImportJobRequest) =>
  invoke<JsonValue>("get_import_task_status", { request });
export const get_pending_import_refresh = () => invoke<JsonValue>("get_pending_import_refresh");
export const get_permanent_copy = (request: PermanentCopyRequest) =>
  invoke<ContentResult>("get_permanent_copy", {
    request: { ...request, operation: request.operation ?? "view" },
  });
export const get_read_mode = (request: GetReadModeRequest) =>
  invoke<ContentResult>("get_read_mode", {
    request: { bookmarkId: request.bookmarkId, url: request.url ? request.url : null },
  });
export const get_upload_url = (request: UploadUrlRequest) =>
  invoke<FileServiceResult>("get_upload_url", {
    request: {
      ...request,
      fileSize: request.fileSize ?? null,
      contentType: request.contentType ?? null,
      purpose: request.purpose ?? null,
    },
  });
export const import_csv = (request: ImportCsvRequest) =>
  invoke<JsonObject>("import_csv", { request });
export const refresh_ai_custom_properties = (request: AiCustomPropertiesRequest) =>
  invoke<AiFeatureResult>("refresh_ai_custom_properties", { request });
export const resume_pending_read_modes_cmd = () => invoke<null>("resume_pending_read_modes_cmd");
export const retry_import_tasks = (request: RetryImportTasksRequest) =>
  invoke<JsonValue>("retry_import_tasks", {
    request: { jobId: request.jobId, stages: request.stages ?? [] },
  });
export const set_pending_import_refresh = (request: SetPendingImportRequest) =>
  invoke<null>("set_pending_import_refresh", { request });
export const similar = (request: SimilarRequest) => invoke<string[]>("similar", { request });
export const suggest = (request: SuggestRequest) => invoke<SuggestResult>("suggest", { request });
export const trigger_backup = () => invoke<FileServiceResult>("trigger_backup");
export const upload_file_to_storage = (
  uploadUrl: string,
  body: Uint8Array | ArrayBuffer,
  contentType = "application/octet-stream",
) =>
  invokeRaw<null>("upload_file_to_storage", body, {
    "x-tavrenlok-upload-url": uploadUrl,
    "x-tavrenlok-content-type": contentType,
  });

// The names above, for checks that the table and the host agree.
export const COMMAND_NAMES = [
  "close_composer", "open_composer", "open_route_in_app", "take_pending_app_route",
  "take_pending_preview_deep_link", "open_library_item_in_app",
  "get_read_manifest", "refresh_read_snapshot",
  "fetch_objects", "get_data", "list_user_settings", "rebuild_search_index", "search_library",
  "upsert_dashboard_order",
  "clear_clipboard_history", "copy_clipboard_item", "delete_clipboard_item",
  "get_recent_assignments", "get_recent_dashboards", "get_recent_searches", "get_stats",
  "open_bookmark", "refresh_bookmarks", "search_bookmarks", "search_clipboard",
  "set_clipboard_enabled", "set_clipboard_pinned", "track_event",
  "clear_outbox", "history_action", "mutate", "mutate_bulk", "mutate_cleanup", "mutate_compound",
  "mutate_lifecycle", "mutate_move", "mutate_permanent_delete",
  "get_auth_status", "save_session_token", "start_apple_login",
  "take_pending_google_auth_callback", "create_new_user", "disable_2fa", "enable_2fa",
  "generate_2fa", "get_2fa_status", "get_current_user", "get_sessions", "initiate_email_login",
  "login_with_apple", "logout", "logout_sessions", "recover_totp", "regenerate_2fa_backup_codes",
  "revoke_personal_access_token", "start_google_login", "verify_email_login", "verify_totp",
  "sync_mutations", "ws_connect", "ws_disconnect", "ws_reset_retries", "ws_status",
  "cancel_file_upload", "complete_file_upload", "download_backup", "download_file",
  "fetch_latest_read_modes_cmd", "get_ai_reading_features", "get_batch_upload_urls",
  "get_download_url", "get_file_preview", "get_import_task_status", "get_pending_import_refresh",
  "get_permanent_copy", "get_read_mode", "get_upload_url", "import_csv",
  "refresh_ai_custom_properties", "resume_pending_read_modes_cmd", "retry_import_tasks",
  "set_pending_import_refresh", "similar", "suggest", "trigger_backup", "upload_file_to_storage",
] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];
