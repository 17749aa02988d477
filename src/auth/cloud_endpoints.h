// Where the cloud service is: the API base (the service's origin followed by
// "/api") and the websocket endpoint (the same host, "wss://", "/api/ws").
// Both are compiled in; the environment variable TAVRENLOK_API_BASE
// overrides both for development and tests (for example
// "http://127.0.0.1:PORT/api"; the websocket endpoint is then that address
// with "ws"/"wss" in place of "http"/"https", followed by "/ws"). Plain http
// is accepted only for a loopback host, so no session ever crosses a network
// in clear text.
// Thread-safety: pure functions and plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavrenlok::auth {

// The compiled-in host of the service's API.
inline constexpr std::string_view kCloudApiHost = "api.tavrenlok.com";

struct CloudEndpoints {
  std::string api_base;       // no trailing slash
  std::string websocket_url;  // API base's host, "/api/ws"
  // The API base is plain http (a loopback development or test server).
  bool plain_http = false;
};

// The compiled-in endpoints, or those of `override_base` when given.
// Fails for an override that is not an http(s) URL, or is plain http to a
// host other than 127.0.0.1, ::1 or localhost.
Result<CloudEndpoints> resolve_cloud_endpoints(std::optional<std::string_view> override_base);

// resolve_cloud_endpoints with the value of TAVRENLOK_API_BASE, if set and
// not empty.
Result<CloudEndpoints> cloud_endpoints_from_environment();

}  // namespace tavrenlok::auth
