// Routing, scripting and recording of the fake cloud service: see
// fake_cloud.h. The transport lives in server.cpp.
#include <algorithm>
#include <cctype>

#include "fake_cloud/fake_cloud.h"

namespace tavrenlok::fake_cloud {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The length check comes first, and the unsigned char casts keep std::tolower defined for bytes
  // above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::optional<std::string> Request::bearer() const {
  auto h = header("authorization");
  // The scheme is matched case-sensitively with exactly one space, so "bearer abc" gives no token;
  // substr(7) drops the seven characters of "Bearer ".
  if (!h || !h->starts_with("Bearer ")) return std::nullopt;
  return h->substr(7);
}

Json Request::json() const {
  auto parsed = json::parse(body);
  // An empty or malformed body yields a default Json instead of an error, leaving each route to
  // treat its fields as absent.
  return parsed ? *parsed : Json();
}

Response Response::json(int status, const Json& body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = json::write_value(body);
  return r;
}

Response Response::text(int status, std::string body, std::string content_type) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

Response Response::empty(int status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::redirect(int status, std::string location) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::string Model::issue(std::string_view prefix) {
  // For example next_id 7 with prefix "sess-" gives "sess-7-" followed by this Model's address
  // modulo 100000; every token is also appended to issued.
  std::string token = std::string(prefix) + std::to_string(next_id++) + "-" +
                      std::to_string(reinterpret_cast<uintptr_t>(this) % 100000);
  issued.push_back(token);
  return token;
}

std::string Server::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Server::api_base() const { return origin() + std::string(kApiPrefix); }

void Server::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lk(mu_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void Server::script(std::string method, std::string path, Response response) {
  std::lock_guard lk(mu_);
  scripted_[{std::move(method), std::move(path)}].push_back(std::move(response));
}

std::vector<Request> Server::requests() const {
  std::lock_guard lk(mu_);
  return log_;
}

std::vector<Request> Server::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lk(mu_);
  std::vector<Request> out;
  for (const auto& r : log_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

void Server::clear_requests() {
  std::lock_guard lk(mu_);
  log_.clear();
}

const Handler* Server::find_route(const std::string& method, const std::string& path) const {
  // An exact match always beats a wildcard route.
  auto it = routes_.find({method, path});
  if (it != routes_.end()) return &it->second;
  // The longest "/*" prefix route that covers the path.
  const Handler* best = nullptr;
  size_t best_len = 0;
  for (const auto& [key, handler] : routes_) {
    const auto& [m, p] = key;
    if (m != method || !p.ends_with("/*")) continue;
    std::string_view prefix(p.data(), p.size() - 1);  // keeps the "/"
    if (path.starts_with(prefix) && prefix.size() > best_len) {
      best = &handler;
      best_len = prefix.size();
    }
  }
  return best;
}

Response Server::handle(Request request) {
  Handler handler;
  {
    std::lock_guard lk(mu_);
    // Recording comes before scripting and routing, so scripted answers and 404s appear in
    // requests() too.
    log_.push_back(request);
    auto s = scripted_.find({request.method, request.path});
    // Each scripted answer is consumed once; when the queue is empty the route answers again.
    if (s != scripted_.end() && !s->second.empty()) {
      Response r = std::move(s->second.front());
      s->second.pop_front();
      return r;
    }
    const Handler* h = find_route(request.method, request.path);
    if (!h) return Response::json(404, Json{{"message", "Not Found"}});
    // The handler is copied so it runs after mu_ is released: it may call route(), script() or
    // requests() without deadlocking, and replacing its route meanwhile does not destroy the
    // running copy.
    handler = *h;
  }
  return handler(request);
}

}  // namespace tavrenlok::fake_cloud
