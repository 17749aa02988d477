// What the fake service's route files share: the API path of a route, the
// session check with its 401 answer, and reading a request's JSON members
// and query values.
// Thread-safety: stateless; signed_in() wants Model::mutex held.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fake_cloud/fake_cloud.h"

namespace tavrenlok::fake_cloud::routes {

inline std::string api(std::string_view path) { return std::string(kApiPrefix) + std::string(path); }

inline Response unauthorized() { return Response::json(401, Json{{"message", "Unauthorized"}}); }

// Whether the request carries a session of the model.
inline bool signed_in(Model& m, const Request& r) {
  auto token = r.bearer();
  return token && m.sessions.contains(*token);
}

// The text member `key` of `body`, or "" when it is absent or not a text.
inline std::string text_of(const Json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The query value of `key`, undecoded (the tests use plain values).
inline std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=')
      return std::string(pair.substr(key.size() + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace tavrenlok::fake_cloud::routes
