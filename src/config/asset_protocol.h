// How a request of the shell's asset protocol is answered from the embedded
// table: path decoding and fallbacks, the media type, and the policy header
// that HTML responses carry. Pure functions over an immutable table;
// thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/assets.h"

namespace tavrenlok::config {

struct AssetResponse {
  std::string path;  // the table path that answered, e.g. "/index.html"
  std::string body;  // decompressed bytes
  std::string mime_type;
  // Set only for HTML: the value of the Content-Security-Policy header.
  std::optional<std::string> content_security_policy;
};

// Answers the request path (the URL's path, without query or fragment) the
// way every window's page load relies on: percent-decoded, leading "/"
// dropped, empty meaning "index.html"; then the path, the path + ".html",
// the path + "/index.html" and finally "index.html" are tried in turn.
// `policy` is the configured content security policy. Fails only when the
// table holds no page at all or the chosen entry does not decompress.
Result<AssetResponse> answer_asset_request(const EmbeddedAssetTable& table, std::string_view request_path,
                                           std::string_view policy);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The media type of a served file: by content where the bytes carry a known
// image signature, otherwise by the path's extension; SVG is always judged
// by its extension.
std::string media_type_of(std::string_view path, std::string_view content);

// `policy` with a script-src directive that admits 'self' and the given
// hash sources. When the policy already has a script-src directive the
// sources join it, so browsers do not ignore a second directive.
std::string policy_with_script_sources(std::string_view policy,
                                       std::span<const std::string_view> global_hashes,
                                       std::span<const std::string_view> page_hashes);

}  // namespace tavrenlok::config
