// The commands that move a file's bytes: upload_file_to_storage (a PUT of
// the bytes the page handed over to a presigned storage address, without
// the session), get_file_preview (the bytes of a stored file's preview,
// asked of the service with the session) and download_file (a GET of an
// https address, without the session). The last two answer a
// FileBytesResult {"contentType","bytesBase64"}.
//
// Large bodies stream: a body is encoded into the reply's base64 text piece
// by piece as it arrives (FileBytesCollector; the text reserved at its
// exact length when the body's length is announced, at most kMaxFileBytes
// of body), so the raw file is never held beside its text; under a stall
// time-out (the client's time-out, applied to the time since a byte last
// moved) rather than the client's total one, so a big file on a slow but
// moving link still arrives. A body cut short is an error, never a shorter
// file.
// Thread-safety: stateless; any number may run at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "auth/auth_service.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::cloud_services {

// The largest body collected into memory for a reply.
inline constexpr uint64_t kMaxFileBytes = 512ull << 20;

struct FilePreviewRequest {
  std::optional<std::string> id;
  std::optional<std::string> file_name;
  std::optional<std::string> key;
  static Result<FilePreviewRequest> decode(const json::Document& doc, const json::Json& v);
};

struct DownloadFileRequest {
  std::string url;
  static Result<DownloadFileRequest> decode(const json::Document& doc, const json::Json& v);
};

// What upload_file_to_storage receives: the body as the page sent it (raw
// bytes, or a JSON payload) and the call's headers (names in lower case).
struct StorageUpload {
  std::optional<std::string> bytes;  // none: the page sent JSON
  std::map<std::string, std::string> headers;
};

// Whether `text` is an address the program may send a file to or fetch one
// from: an absolute https address with a host; plain http only when the
// client talks http to the service itself (tests on 127.0.0.1) and the host
// is a loopback one. Answers the serialized address.
enum class AddressCheck { Ok, Invalid, NotSecure };
AddressCheck check_transfer_address(const auth::AuthService& auth, std::string_view text,
                                    std::string* serialized);

boost::asio::awaitable<Result<json::JsonText>> upload_file_to_storage(auth::AuthService& auth,
                                                                      StorageUpload upload);
boost::asio::awaitable<Result<json::JsonText>> get_file_preview(auth::AuthService& auth,
                                                                FilePreviewRequest request);
boost::asio::awaitable<Result<json::JsonText>> download_file(auth::AuthService& auth,
                                                             DownloadFileRequest request);

// {"contentType": the header value when it is visible text (else ""),
//  "bytesBase64": the bytes in standard padded base64}. Consumes `bytes`.
json::JsonText file_bytes_result(const std::optional<std::string>& content_type, std::string bytes);

}  // namespace tavrenlok::cloud_services
