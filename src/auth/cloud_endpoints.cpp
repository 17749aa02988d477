// The API base and websocket endpoint: see cloud_endpoints.h.
#include "auth/cloud_endpoints.h"

#include <curl/curl.h>

#include <cstdlib>

namespace tavrenlok::auth {

namespace {

constexpr std::string_view kOverrideVariable = "TAVRENLOK_API_BASE";

// Every rejected override, including one libcurl cannot parse, fails with this one text naming the
// variable.
std::string invalid_override() {
  return std::string(kOverrideVariable) +
         " must be an https URL, or an http URL of a loopback host";
}

// The URL's scheme and host, as libcurl parses them.
Result<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
  // Once the handle exists, it and both strings are freed on every path; curl_free accepts the
  // null pointer a failed step leaves behind.
  CURLU* u = curl_url();
  if (!u) return fail(invalid_override());
  std::pair<std::string, std::string> out;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) out = {scheme, host};
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  if (!ok) return fail(invalid_override());
  return out;
}

}  // namespace

Result<CloudEndpoints> resolve_cloud_endpoints(std::optional<std::string_view> override_base) {
  CloudEndpoints e;
  if (!override_base) {
    e.api_base = "https://" + std::string(kCloudApiHost) + "/api";
    e.websocket_url = "wss://" + std::string(kCloudApiHost) + "/api/ws";
    return e;
  }
  std::string base(*override_base);
  while (base.ends_with("/")) base.pop_back();
  TAV_TRY_ASSIGN(auto parts, scheme_and_host(base));
  const auto& [scheme, host] = parts;
  // The host is compared as libcurl returns it, with an IPv6 host keeping its brackets.
  const bool loopback = host == "127.0.0.1" || host == "[::1]" || host == "localhost";
  if (scheme != "https" && !(scheme == "http" && loopback)) return fail(invalid_override());
  // "://host/api..." as given; the scheme itself is written in lower case.
  const std::string rest = base.substr(scheme.size());
  e.plain_http = scheme == "http";
  e.api_base = scheme + rest;
  e.websocket_url = (e.plain_http ? "ws" : "wss") + rest + "/ws";
  return e;
}

Result<CloudEndpoints> cloud_endpoints_from_environment() {
  const char* value = std::getenv(std::string(kOverrideVariable).c_str());
  // A variable set to the empty string counts as unset.
  if (!value || !*value) return resolve_cloud_endpoints(std::nullopt);
  return resolve_cloud_endpoints(std::string_view(value));
}

}  // namespace tavrenlok::auth
