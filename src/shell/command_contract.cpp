// The 86 commands, their kinds and arguments: see command_contract.h.
#include "shell/command_contract.h"

#include <algorithm>

#include "common/json.h"

namespace tavrenlok::shell {

// Rows are kept in name order, and contract_json walks the array as it stands, so this order is
// the order of the printed contract; lookups scan linearly and do not depend on it. The array size
// must equal the row count: more rows fail to compile, and fewer leave the remaining elements
// value-initialised with empty names.
const std::array<CommandSpec, 86> kCommandContract = {{
    {"cancel_file_upload", CommandKind::Task, "request:CancelUploadRequest"},
    {"clear_clipboard_history", CommandKind::Sync, ""},
    {"clear_outbox", CommandKind::Sync, ""},
    {"close_composer", CommandKind::Sync, ""},
    {"complete_file_upload", CommandKind::Task, "request:CompleteUploadRequest"},
    {"copy_clipboard_item", CommandKind::Sync, "id:number"},
    {"create_new_user", CommandKind::Task, "email:string name:string picture:string?"},
    {"delete_clipboard_item", CommandKind::Sync, "id:number"},
    {"disable_2fa", CommandKind::Task, "code:string"},
    {"download_backup", CommandKind::Task, "request:DownloadBackupRequest"},
    {"download_file", CommandKind::Task, "request:DownloadFileRequest"},
    {"enable_2fa", CommandKind::Task, "code:string"},
    {"fetch_latest_read_modes_cmd", CommandKind::Task, ""},
    {"fetch_objects", CommandKind::Sync, "request:FetchObjectsRequest"},
    {"generate_2fa", CommandKind::Task, ""},
    {"get_2fa_status", CommandKind::Task, ""},
    {"get_ai_reading_features", CommandKind::Task, "request:AiReadingFeaturesRequest"},
    {"get_auth_status", CommandKind::Sync, ""},
    {"get_batch_upload_urls", CommandKind::Task, "request:BatchUploadRequest"},
    {"get_current_user", CommandKind::Task, ""},
    {"get_data", CommandKind::Sync, "request:GetDataRequest"},
    {"get_download_url", CommandKind::Task, "request:DownloadUrlRequest"},
    {"get_file_preview", CommandKind::Task, "request:FilePreviewRequest"},
    {"get_import_task_status", CommandKind::Task, "request:ImportJobRequest"},
    {"get_pending_import_refresh", CommandKind::Sync, ""},
    {"get_permanent_copy", CommandKind::Task, "request:PermanentCopyRequest"},
    {"get_read_manifest", CommandKind::Sync, ""},
    {"get_read_mode", CommandKind::Task, "request:GetReadModeRequest"},
    {"get_recent_assignments", CommandKind::Sync, "request:RecentAssignmentsRequest"},
    {"get_recent_dashboards", CommandKind::Sync, "request:RecentLimitRequest?"},
    {"get_recent_searches", CommandKind::Sync, "request:RecentLimitRequest?"},
    {"get_sessions", CommandKind::Task, ""},
    {"get_stats", CommandKind::Sync, ""},
    {"get_upload_url", CommandKind::Task, "request:UploadUrlRequest"},
    {"history_action", CommandKind::Sync, "action:string"},
    {"import_csv", CommandKind::Task, "request:ImportCsvRequest"},
    {"initiate_email_login", CommandKind::Task, "email:string"},
    {"list_user_settings", CommandKind::Sync, ""},
    {"login_with_apple", CommandKind::Task, "identityToken:string nonce:string name:string?"},
    {"logout", CommandKind::Task, ""},
    {"logout_sessions", CommandKind::Task, "sessions:string[]"},
    {"mutate", CommandKind::Sync, "request:MutationRequest"},
    {"mutate_bulk", CommandKind::Sync, "request:BulkMutationRequest"},
    {"mutate_cleanup", CommandKind::Sync, "request:CleanupMutationRequest"},
    {"mutate_compound", CommandKind::Sync, "request:CompoundMutationRequest"},
    {"mutate_lifecycle", CommandKind::Sync, "request:LifecycleMutationRequest"},
    {"mutate_move", CommandKind::Sync, "request:MoveMutationRequest"},
    {"mutate_permanent_delete", CommandKind::Sync, "request:PermanentDeleteMutationRequest"},
    {"open_bookmark", CommandKind::Sync, "url:string"},
    {"open_composer", CommandKind::Sync, "kind:string"},
    {"open_library_item_in_app", CommandKind::Sync, "entityId:string"},
    {"open_route_in_app", CommandKind::Sync, "route:string"},
    {"rebuild_search_index", CommandKind::Sync, ""},
    {"recover_totp", CommandKind::Task, "challenge:string backupCode:string"},
    {"refresh_ai_custom_properties", CommandKind::Task, "request:AiCustomPropertiesRequest"},
    {"refresh_bookmarks", CommandKind::Sync, ""},
    {"refresh_read_snapshot", CommandKind::Task, ""},
    {"regenerate_2fa_backup_codes", CommandKind::Task, "code:string"},
    {"resume_pending_read_modes_cmd", CommandKind::Task, ""},
    {"retry_import_tasks", CommandKind::Task, "request:RetryImportTasksRequest"},
    {"revoke_personal_access_token", CommandKind::Task, "patId:any"},
    {"save_session_token", CommandKind::Sync, "token:string"},
    {"search_bookmarks", CommandKind::Sync, "query:string limit:number"},
    {"search_clipboard", CommandKind::Sync, "query:string limit:number"},
    {"search_library", CommandKind::Sync, "request:SearchLibraryRequest"},
    {"set_clipboard_enabled", CommandKind::Sync, "enabled:boolean"},
    {"set_clipboard_pinned", CommandKind::Sync, "id:number pinned:boolean"},
    {"set_pending_import_refresh", CommandKind::Sync, "request:SetPendingImportRequest"},
    {"similar", CommandKind::Task, "request:SimilarRequest"},
    {"start_apple_login", CommandKind::Sync, "authorizationUrl:string"},
    {"start_google_login", CommandKind::Task, ""},
    {"suggest", CommandKind::Task, "request:SuggestRequest"},
    {"sync_mutations", CommandKind::Task, "request:SyncMutationsRequest?"},
    {"take_pending_app_route", CommandKind::Sync, ""},
    {"take_pending_google_auth_callback", CommandKind::Sync, ""},
    {"take_pending_preview_deep_link", CommandKind::Sync, ""},
    {"track_event", CommandKind::Sync, "request:TrackEventRequest"},
    {"trigger_backup", CommandKind::Task, ""},
    {"upload_file_to_storage", CommandKind::Task, "body:bytes x-tavrenlok-upload-url:header x-tavrenlok-content-type:header"},
    {"upsert_dashboard_order", CommandKind::Sync, "request:DashboardOrderRequest"},
    {"verify_email_login", CommandKind::Task, "email:string verificationToken:string"},
    {"verify_totp", CommandKind::Task, "challenge:string code:string"},
    {"ws_connect", CommandKind::Sync, "clientId:string"},
    {"ws_disconnect", CommandKind::Sync, ""},
    {"ws_reset_retries", CommandKind::Sync, ""},
    {"ws_status", CommandKind::Sync, ""},
}};

namespace {

// Calls `fn(name, type)` for each "name:type" of `args`.
template <typename F>
void for_each_argument(std::string_view args, F fn) {
  // Consumes one space-separated item per pass; an empty args string never calls fn.
  while (!args.empty()) {
    // find answers npos once no space remains, and min clamps it to the size so the last item runs
    // to the end. For "email:string name:string picture:string?" the first pass takes end = 12,
    // item "email:string".
    const size_t end = std::min(args.find(' '), args.size());
    std::string_view item = args.substr(0, end);
    const size_t colon = item.find(':');
    // With colon 5 the pair is ("email", "string"). An item without a colon gets the whole item as
    // its name, since substr(0, npos) takes all, and an empty type.
    fn(item.substr(0, colon), colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1));
    // end + 1 skips the space, 13 in the example. On the last item end equals the size, so the
    // clamp empties args and ends the loop. Two spaces in a row would yield an empty item passed
    // as ("", "").
    args.remove_prefix(std::min(end + 1, args.size()));
  }
}

}  // namespace

// A linear scan over all rows. Answers nullptr for names outside the contract, which Call::member
// then reads without checking keys.
const CommandSpec* contract_of(std::string_view name) {
  for (const CommandSpec& c : kCommandContract)
    if (c.name == name) return &c;
  return nullptr;
}

// nullopt exactly when contract_of finds no row.
std::optional<CommandKind> contract_kind(std::string_view name) {
  const CommandSpec* c = contract_of(name);
  return c ? std::optional<CommandKind>(c->kind) : std::nullopt;
}

// Compares names only and ignores types, so "body" and header names such as
// "x-tavrenlok-upload-url" count as declared. The walk does not stop early; once found is true it
// stays true.
bool declares_argument(const CommandSpec& spec, std::string_view key) {
  bool found = false;
  for_each_argument(spec.args, [&](std::string_view name, std::string_view) { found = found || name == key; });
  return found;
}

// The text is assembled by hand around one write_value per row so that each command sits on its
// own line. The test compares it byte for byte with the interface's copy, so any change to this
// layout or to the table changes the expected file.
std::string contract_json() {
  std::string out = "{\"commands\":[\n";
  for (const CommandSpec& c : kCommandContract) {
    json::Json args = json::Json::array();
    for_each_argument(c.args, [&](std::string_view name, std::string_view type) {
      // A trailing "?" becomes the optional flag and is stripped from the type:
      // "request:RecentLimitRequest?" gives name "request", type "RecentLimitRequest", optional
      // true.
      const bool optional = type.ends_with('?');
      if (optional) type.remove_suffix(1);
      args.push_back(json::Json{{"name", name}, {"type", type}, {"optional", optional}});
    });
    // Every kind other than Sync prints as "task".
    json::Json row{{"name", c.name}, {"kind", c.kind == CommandKind::Sync ? "sync" : "task"}, {"args", args}};
    // The separator goes before every row except the first, which is recognised by its address in
    // the array.
    if (&c != &kCommandContract.front()) out += ",\n";
    out += json::write_value(row);
  }
  // The final newline is part of the text the test compares against.
  out += "\n]}\n";
  return out;
}

}  // namespace tavrenlok::shell
