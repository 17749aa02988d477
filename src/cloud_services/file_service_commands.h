// The commands answered with a FileServiceResult: upload targets for one
// file or a batch (get_upload_url, get_batch_upload_urls), the end or the
// abandonment of an upload (complete_file_upload, cancel_file_upload), a
// download of a stored file (get_download_url), and backups
// (trigger_backup, download_backup). Each is one cloud_api_post with a
// fixed body; the service's "data" passes through unread.
// Thread-safety: stateless; any number may run at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "auth/auth_service.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::cloud_services {

// A file size: a JSON integer from 0 up (no fraction, no exponent).
Result<uint64_t> decode_u64(const json::Json& v);

struct UploadUrlRequest {
  std::string id;
  std::string file_name;
  std::optional<uint64_t> file_size;
  std::optional<std::string> content_type;
  std::optional<std::string> purpose;
  static Result<UploadUrlRequest> decode(const json::Document& doc, const json::Json& v);
};

struct BatchUploadRequest {
  json::Json batch;  // an array, forwarded unchanged
  static Result<BatchUploadRequest> decode(const json::Document& doc, const json::Json& v);
};

struct CompleteUploadRequest {
  std::string id;
  std::string file_name;
  uint64_t file_size = 0;
  std::string content_type;
  static Result<CompleteUploadRequest> decode(const json::Document& doc, const json::Json& v);
};

struct CancelUploadRequest {
  std::string id;
  static Result<CancelUploadRequest> decode(const json::Document& doc, const json::Json& v);
};

struct DownloadUrlRequest {
  std::string id;
  std::string file_name;
  static Result<DownloadUrlRequest> decode(const json::Document& doc, const json::Json& v);
};

struct DownloadBackupRequest {
  std::string key;
  static Result<DownloadBackupRequest> decode(const json::Document& doc, const json::Json& v);
};

boost::asio::awaitable<Result<json::JsonText>> get_upload_url(auth::AuthService& auth, UploadUrlRequest r);
boost::asio::awaitable<Result<json::JsonText>> get_batch_upload_urls(auth::AuthService& auth,
                                                                     BatchUploadRequest r);
boost::asio::awaitable<Result<json::JsonText>> complete_file_upload(auth::AuthService& auth,
                                                                    CompleteUploadRequest r);
boost::asio::awaitable<Result<json::JsonText>> cancel_file_upload(auth::AuthService& auth,
                                                                  CancelUploadRequest r);
boost::asio::awaitable<Result<json::JsonText>> get_download_url(auth::AuthService& auth,
                                                                DownloadUrlRequest r);
boost::asio::awaitable<Result<json::JsonText>> trigger_backup(auth::AuthService& auth);
boost::asio::awaitable<Result<json::JsonText>> download_backup(auth::AuthService& auth,
                                                               DownloadBackupRequest r);

}  // namespace tavrenlok::cloud_services
