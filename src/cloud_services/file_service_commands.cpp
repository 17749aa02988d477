// The FileServiceResult commands: see file_service_commands.h.
#include "cloud_services/file_service_commands.h"

#include <fmt/format.h>

#include "cloud_services/cloud_request.h"
#include "common/decode.h"

namespace tavrenlok::cloud_services {

namespace {

using json::Json;

// An absent optional string is sent as JSON null, not left out of the body.
Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// One POST to "/file-management" (or `path`) answered with a
// FileServiceResult; `with_data` false keeps "status" alone.
boost::asio::awaitable<Result<json::JsonText>> file_service_call(auth::AuthService& auth,
                                                                 std::string_view path, Json body,
                                                                 std::string_view fallback,
                                                                 bool with_data) {
  // A failed call is passed on unchanged. The fallback heads the error when the service gives no
  // text of its own, as in "Backup trigger failed (503 Service Unavailable)".
  auto answer = co_await cloud_api_post_ok(auth, path, std::move(body), fallback);
  if (!answer) co_return fail(answer.error());
  // With with_data false only "status" is kept, as in the cancel reply {"status":"cancelled"}.
  co_return file_service_result(*answer, with_data);
}

// The tests see requests to this path at "/api/file-management".
constexpr std::string_view kFileManagement = "/file-management";

}  // namespace

// Accepts a JSON unsigned number or a non-negative integer. Any floating number, even a whole one
// such as 2.0, fails through invalid_type, and -1 fails with "invalid value: integer `-1`,
// expected u64".
Result<uint64_t> decode_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
    return fail(fmt::format("invalid value: integer `{}`, expected u64", i));
  }
  return fail(json::invalid_type(v, "u64"));
}

Result<UploadUrlRequest> UploadUrlRequest::decode(const json::Document& doc, const Json& v) {
  // The list names the fields the record takes; id and fileName are required texts.
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "UploadUrlRequest",
                                                {"id", "fileName", "fileSize", "contentType", "purpose"}));
  UploadUrlRequest r;
  TAV_TRY_ASSIGN(r.id, rec.text("id"));
  TAV_TRY_ASSIGN(r.file_name, rec.text("fileName"));
  // fileSize is optional: when absent, file_size stays empty and get_upload_url sends null.
  if (const Json* size = rec.get("fileSize")) {
    TAV_TRY_ASSIGN(r.file_size, decode_u64(*size));
  }
  // contentType and purpose may be absent, and get_upload_url then sends them as null.
  TAV_TRY_ASSIGN(r.content_type, rec.opt_text("contentType"));
  TAV_TRY_ASSIGN(r.purpose, rec.opt_text("purpose"));
  return r;
}

Result<BatchUploadRequest> BatchUploadRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "BatchUploadRequest", {"batch"}));
  TAV_TRY_ASSIGN(Json batch, rec.value("batch"));
  // The batch must be a JSON array. Its entries are not checked here and are sent as they stand.
  if (!batch.is_array()) return fail(json::invalid_type(batch, "a sequence"));
  return BatchUploadRequest{std::move(batch)};
}

Result<CompleteUploadRequest> CompleteUploadRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "CompleteUploadRequest",
                                                {"id", "fileName", "fileSize", "contentType"}));
  CompleteUploadRequest r;
  TAV_TRY_ASSIGN(r.id, rec.text("id"));
  TAV_TRY_ASSIGN(r.file_name, rec.text("fileName"));
  // Unlike the upload-URL request, the completion requires both fileSize and contentType; a
  // missing contentType fails with "missing field `contentType`".
  TAV_TRY_ASSIGN(Json size, rec.value("fileSize"));
  TAV_TRY_ASSIGN(r.file_size, decode_u64(size));
  TAV_TRY_ASSIGN(r.content_type, rec.text("contentType"));
  return r;
}

Result<CancelUploadRequest> CancelUploadRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "CancelUploadRequest", {"id"}));
  CancelUploadRequest r;
  TAV_TRY_ASSIGN(r.id, rec.text("id"));
  return r;
}

Result<DownloadUrlRequest> DownloadUrlRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "DownloadUrlRequest", {"id", "fileName"}));
  DownloadUrlRequest r;
  TAV_TRY_ASSIGN(r.id, rec.text("id"));
  TAV_TRY_ASSIGN(r.file_name, rec.text("fileName"));
  return r;
}

Result<DownloadBackupRequest> DownloadBackupRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "DownloadBackupRequest", {"key"}));
  DownloadBackupRequest r;
  TAV_TRY_ASSIGN(r.key, rec.text("key"));
  return r;
}

boost::asio::awaitable<Result<json::JsonText>> get_upload_url(auth::AuthService& auth, UploadUrlRequest r) {
  Json body = Json::object();
  body["_id"] = r.id;
  body["fileName"] = r.file_name;
  // An absent size goes out as null, like the other optional fields.
  body["fileSize"] = r.file_size ? Json(*r.file_size) : Json(nullptr);
  body["contentType"] = text_or_null(r.content_type);
  body["purpose"] = text_or_null(r.purpose);
  body["operation"] = "upload";
  co_return co_await file_service_call(auth, kFileManagement, std::move(body), "Upload request failed", true);
}

boost::asio::awaitable<Result<json::JsonText>> get_batch_upload_urls(auth::AuthService& auth,
                                                                     BatchUploadRequest r) {
  Json body = Json::object();
  body["batch"] = std::move(r.batch);
  body["operation"] = "batch-upload";
  co_return co_await file_service_call(auth, kFileManagement, std::move(body),
                                       "Batch upload request failed", true);
}

boost::asio::awaitable<Result<json::JsonText>> complete_file_upload(auth::AuthService& auth,
                                                                    CompleteUploadRequest r) {
  Json body = Json::object();
  body["_id"] = r.id;
  body["fileName"] = r.file_name;
  body["fileSize"] = r.file_size;
  body["contentType"] = r.content_type;
  // Completed uploads are always the user's own files, whatever the upload
  // was requested for.
  body["purpose"] = "user-file";
  body["operation"] = "complete-upload";
  co_return co_await file_service_call(auth, kFileManagement, std::move(body),
                                       "Upload verification failed", true);
}

boost::asio::awaitable<Result<json::JsonText>> cancel_file_upload(auth::AuthService& auth,
                                                                  CancelUploadRequest r) {
  Json body = Json::object();
  body["_id"] = r.id;
  body["operation"] = "cancel-upload";
  // The cancel reply keeps only its status, with no data.
  co_return co_await file_service_call(auth, kFileManagement, std::move(body),
                                       "Upload cancellation failed", false);
}

boost::asio::awaitable<Result<json::JsonText>> get_download_url(auth::AuthService& auth,
                                                                DownloadUrlRequest r) {
  Json body = Json::object();
  body["_id"] = r.id;
  body["fileName"] = r.file_name;
  body["operation"] = "download";
  co_return co_await file_service_call(auth, kFileManagement, std::move(body), "Download request failed",
                                       true);
}

boost::asio::awaitable<Result<json::JsonText>> trigger_backup(auth::AuthService& auth) {
  Json body = Json::object();
  // The backup trigger posts to its own path with an empty object, which the service receives as
  // "{}".
  co_return co_await file_service_call(auth, "/v1/backups/trigger", std::move(body),
                                       "Backup trigger failed", true);
}

boost::asio::awaitable<Result<json::JsonText>> download_backup(auth::AuthService& auth,
                                                               DownloadBackupRequest r) {
  Json body = Json::object();
  // The key is sent as it stands, even when empty; the service then answers "Backup not found".
  body["key"] = r.key;
  body["operation"] = "download-backup";
  co_return co_await file_service_call(auth, kFileManagement, std::move(body), "Backup download failed",
                                       true);
}

}  // namespace tavrenlok::cloud_services
