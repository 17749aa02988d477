// File imports: import_csv sends the page's files (base64 text) to the
// service's import endpoint in one multipart request; get_import_task_status
// reads an import job's task list; retry_import_tasks asks for stages of a
// job to run again. Each takes the session as cloud_api_post does (no
// session: "AUTH_REQUIRED", 401 signs out, 402 "SUBSCRIPTION_REQUIRED") but
// builds its own request. Nothing is stored.
// Thread-safety: stateless; any number may run at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "auth/auth_service.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::import_service {

struct ImportFilePart {
  std::string name;
  std::optional<std::string> content_type;
  std::string bytes_base64;
};

struct ImportCsvRequest {
  std::string import_id;
  std::vector<ImportFilePart> files;
  static Result<ImportCsvRequest> decode(const json::Document& doc, const json::Json& v);
};

struct ImportJobRequest {
  std::string job_id;
  static Result<ImportJobRequest> decode(const json::Document& doc, const json::Json& v);
};

struct RetryImportTasksRequest {
  std::string job_id;
  std::vector<std::string> stages;
  static Result<RetryImportTasksRequest> decode(const json::Document& doc, const json::Json& v);
};

boost::asio::awaitable<Result<json::JsonText>> import_csv(auth::AuthService& auth, ImportCsvRequest request);
boost::asio::awaitable<Result<json::JsonText>> get_import_task_status(auth::AuthService& auth,
                                                                      ImportJobRequest request);
boost::asio::awaitable<Result<json::JsonText>> retry_import_tasks(auth::AuthService& auth,
                                                                  RetryImportTasksRequest request);

// Strict standard base64 (padding required, no white space) with the
// decoder's description of the first fault: "Invalid symbol B, offset I.",
// "Invalid input length: N", "Invalid last symbol B, offset I." or
// "Invalid padding". The output is reserved at its exact length.
Result<std::string> decode_import_base64(std::string_view text);

// The media type of a part: "application/octet-stream" for none or a
// blank text; otherwise the text itself, which must be a media type
// (type/subtype and parameters, no spaces around), with type and subtype
// in lower case. Fails with "builder error".
Result<std::string> import_media_type(const std::optional<std::string>& content_type);

// The boundary of one import form: four random 64-bit numbers in
// lower-case hex, 16 digits each, joined by "-".
std::string import_boundary();

}  // namespace tavrenlok::import_service
