// Moving a file's bytes: see file_transfers.h.
#include "cloud_services/file_transfers.h"

#include <memory>

#include "auth/session_request.h"
#include "cloud_services/file_bytes_collector.h"
#include "common/decode.h"
#include "common/http.h"
#include "common/url.h"

namespace tavrenlok::cloud_services {

namespace {

using json::Json;

bool loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// kMaxFileBytes is 512 << 20, so shifting it right by 20 gives 512 and the text reads "the file is
// larger than 512 MiB".
std::string too_large_text() {
  return "the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
}

// The stall limit reuses the client's configured time-out value, but measured from the last moved
// byte rather than from the start of the transfer.
std::chrono::milliseconds stall_timeout(const auth::AuthService& auth) {
  return auth.http_client().options().timeout;
}

// With a sink set, the body goes into the collector rather than into the answer's body. The caller
// keeps its own shared reference so it can check too_large() and call finish() after the send
// returns.
void stream_into(const auth::AuthService& auth, http::Request& request,
                 const std::shared_ptr<FileBytesCollector>& collector) {
  request.sink = FileBytesCollector::sink(collector);
  request.stall_timeout = stall_timeout(auth);
}

}  // namespace

// All three fields are optional: an absent key and a JSON null both leave the field empty, and
// get_file_preview later sends each empty field as null.
Result<FilePreviewRequest> FilePreviewRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "FilePreviewRequest", {"id", "fileName", "key"}));
  FilePreviewRequest r;
  TAV_TRY_ASSIGN(r.id, rec.opt_text("id"));
  TAV_TRY_ASSIGN(r.file_name, rec.opt_text("fileName"));
  TAV_TRY_ASSIGN(r.key, rec.opt_text("key"));
  return r;
}

// The url is required: an absent key fails as a missing field, and a null url fails the string
// type check.
Result<DownloadFileRequest> DownloadFileRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "DownloadFileRequest", {"url"}));
  DownloadFileRequest r;
  TAV_TRY_ASSIGN(r.url, rec.text("url"));
  return r;
}

AddressCheck check_transfer_address(const auth::AuthService& auth, std::string_view text,
                                    std::string* serialized) {
  auto parsed = url::parse(text);
  if (!parsed) return AddressCheck::Invalid;
  if (!parsed->host || parsed->host->empty()) return AddressCheck::NotSecure;
  const bool https = parsed->scheme == "https";
  const bool test_http = parsed->scheme == "http" && auth.http_client().options().allow_http &&
                         loopback_host(*parsed->host);
  if (!https && !test_http) return AddressCheck::NotSecure;
  if (serialized) *serialized = parsed->serialize();
  return AddressCheck::Ok;
}

// The collector's limit is exactly bytes.size(), and begin() announces that length so the base64
// text is reserved once. Swapping with an empty string frees the raw bytes before finish() builds
// the reply.
json::JsonText file_bytes_result(const std::optional<std::string>& content_type, std::string bytes) {
  FileBytesCollector collector(bytes.size());
  collector.begin(content_type, bytes.size());
  collector.add(bytes);
  std::string().swap(bytes);
  return collector.finish(content_type);
}

// The checks run in a fixed order: the address header, then the address itself, then the content
// type, then the raw body. A JSON body therefore fails only after both headers have passed.
boost::asio::awaitable<Result<json::JsonText>> upload_file_to_storage(auth::AuthService& auth,
                                                                      StorageUpload upload) {
  auto url_header = upload.headers.find("x-tavrenlok-upload-url");
  if (url_header == upload.headers.end()) co_return fail(std::string("Upload URL is required"));
  if (!visible_text(url_header->second)) co_return fail(std::string("Upload URL is invalid"));
  std::string address;
  // `address` receives the serialized form, and that form, not the header text, is what gets sent.
  switch (check_transfer_address(auth, url_header->second, &address)) {
    case AddressCheck::Invalid:
      co_return fail(std::string("Upload URL is invalid"));
    case AddressCheck::NotSecure:
      co_return fail(std::string("Upload URL must be a secure HTTPS URL"));
    case AddressCheck::Ok:
      break;
  }
  auto type_header = upload.headers.find("x-tavrenlok-content-type");
  if (type_header == upload.headers.end()) co_return fail(std::string("Upload content type is required"));
  if (!visible_text(type_header->second)) co_return fail(std::string("Upload content type is invalid"));
  if (!upload.bytes) co_return fail(std::string("Upload body must contain raw file bytes"));

  http::Request request;
  request.method = http::Method::Put;
  request.url = std::move(address);
  // The bytes move into the request: libcurl sends them from there, so the
  // file is held once.
  request.raw(std::move(*upload.bytes), type_header->second);
  // The answer's body is not read; a sink that drops it also puts the
  // transfer under the stall time-out instead of the total one.
  auto sink = std::make_shared<http::BodySink>();
  // Every chunk is accepted and discarded.
  sink->on_chunk = [](std::string_view) { return true; };
  request.sink = std::move(sink);
  request.stall_timeout = stall_timeout(auth);
  auto answer = co_await auth.http_client().send(std::move(request));
  if (!answer) co_return fail("Storage upload failed: " + answer.error().text());
  // A transport error and a non-success status produce different texts. Only the status case asks
  // the user to retry.
  if (!answer->success())
    co_return fail("Storage upload failed (" + http::status_text(answer->status) + "). Please retry.");
  // A successful upload answers JSON null.
  co_return json::JsonText::null();
}

boost::asio::awaitable<Result<json::JsonText>> get_file_preview(auth::AuthService& auth,
                                                                FilePreviewRequest r) {
  // Empty fields are sent as explicit nulls, so the body always carries the same four keys.
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json body = Json::object();
  body["_id"] = text_or_null(r.id);
  body["fileName"] = text_or_null(r.file_name);
  body["key"] = text_or_null(r.key);
  body["operation"] = "preview";
  http::Request request = http::Request::post(auth.api_url("/file-management"));
  request.json(body);
  auto collector = std::make_shared<FileBytesCollector>(kMaxFileBytes);
  stream_into(auth, request, collector);
  // Unlike the two storage transfers, this request goes to the service and carries the session.
  auto answer = co_await auth::send_with_session(auth, std::move(request));
  if (!answer) co_return fail(answer.error());
  if (!answer->success())
    co_return fail("Preview request failed: " + http::status_text(answer->status));
  // This is checked after the status but before body_error, so an oversize body gets the size
  // message.
  if (collector->too_large()) co_return fail("Preview request failed: " + too_large_text());
  if (answer->body_error) co_return fail(*answer->body_error);
  // The content-type header, if any, becomes the reply's contentType.
  co_return collector->finish(answer->header("content-type"));
}

boost::asio::awaitable<Result<json::JsonText>> download_file(auth::AuthService& auth,
                                                             DownloadFileRequest r) {
  std::string address;
  switch (check_transfer_address(auth, r.url, &address)) {
    case AddressCheck::Invalid:
      co_return fail(std::string("Download URL is invalid"));
    case AddressCheck::NotSecure:
      co_return fail(std::string("Download URL must be a secure HTTPS URL"));
    case AddressCheck::Ok:
      break;
  }
  // No session and no header of the program's own: the address is a
  // storage link that carries its own authorization.
  http::Request request = http::Request::get(std::move(address));
  auto collector = std::make_shared<FileBytesCollector>(kMaxFileBytes);
  stream_into(auth, request, collector);
  // This uses the plain client rather than send_with_session, so no session is attached.
  auto answer = co_await auth.http_client().send(std::move(request));
  if (!answer) co_return fail("File download failed: " + answer.error().text());
  if (!answer->success())
    co_return fail("File download failed (" + http::status_text(answer->status) + ").");
  // A body over kMaxFileBytes is reported by size and is never returned shortened.
  if (collector->too_large()) co_return fail("File download failed: " + too_large_text());
  if (answer->body_error) co_return fail(*answer->body_error);
  co_return collector->finish(answer->header("content-type"));
}

}  // namespace tavrenlok::cloud_services
