// The fake service's import routes: POST /import (a multipart form with
// "importId" and "file" parts; every upload becomes a job with one task per
// file), GET /import-jobs/{id}/tasks and POST /import-jobs/{id}/tasks/retry.
// Job ids are matched in their percent-encoded form, as sent.
#include <algorithm>
#include <array>
#include <string_view>

#include "fake_cloud/fake_cloud.h"
#include "fake_cloud/route_helpers.h"

namespace tavrenlok::fake_cloud {

namespace {

using namespace routes;

// The form's parts: (name, file name, content) in order; enough of
// multipart/form-data for the tests' forms.
std::vector<std::array<std::string, 3>> form_parts(const Request& r) {
  std::vector<std::array<std::string, 3>> out;
  auto type = r.header("content-type").value_or("");
  auto at = type.find("boundary=");
  if (at == std::string::npos) return out;
  const std::string delimiter = "--" + type.substr(at + 9);
  size_t pos = r.body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (r.body.compare(pos, 2, "--") == 0) break;
    size_t head_end = r.body.find("\r\n\r\n", pos);
    size_t next = r.body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) break;
    std::string head = r.body.substr(pos, head_end - pos);
    auto field = [&](const std::string& key) {
      auto k = head.find(key + "=\"");
      if (k == std::string::npos) return std::string();
      k += key.size() + 2;
      return head.substr(k, head.find('"', k) - k);
    };
    out.push_back({field("name"), field("filename"), r.body.substr(head_end + 4, next - head_end - 4)});
    pos = next + 2;
  }
  return out;
}

// The job "/import-jobs/<job><suffix>" names, or the jobs' end when the
// address names none or another route.
auto find_import_job(Model& m, std::string_view path, std::string_view suffix) {
  std::string_view rest = path.substr(std::min(path.size(), api("/import-jobs/").size()));
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(slash) != suffix) return m.cloud.import_jobs.end();
  return m.cloud.import_jobs.find(std::string(rest.substr(0, slash)));
}

}  // namespace

void install_import_routes(Server& server) {
  server.route("POST", api("/import"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    if (!signed_in(m, r)) return unauthorized();
    std::string import_id;
    Json tasks = Json::array();
    for (const auto& [name, file_name, content] : form_parts(r)) {
      if (name == "importId") import_id = content;
      if (name == "file")
        tasks.push_back(Json{{"file", file_name}, {"bytes", content.size()}, {"stage", "parse"}, {"status", "queued"}});
    }
    if (tasks.empty()) return Response::json(400, Json{{"error", "No file in the import"}});
    std::string job = "job " + std::to_string(m.cloud.next_key++);
    // Jobs are found by the path segment the client sends.
    std::string encoded;
    for (char c : job) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    m.cloud.import_jobs[encoded] = tasks;
    return Response::json(200, Json{{"importId", import_id}, {"archiveJobId", job}, {"sync", {{"epoch", "epoch-after-import"}}}});
  });
  server.route("GET", api("/import-jobs/*"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    if (!signed_in(m, r)) return unauthorized();
    auto job = find_import_job(m, r.path, "/tasks");
    if (job == m.cloud.import_jobs.end())
      return Response::json(404, Json{{"error", "No such job"}});
    return Response::json(200, Json{{"tasks", job->second}});
  });
  server.route("POST", api("/import-jobs/*"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    if (!signed_in(m, r)) return unauthorized();
    auto job = find_import_job(m, r.path, "/tasks/retry");
    if (job == m.cloud.import_jobs.end())
      return Response::json(404, Json{{"message", "No such job"}});
    return Response::json(200, Json{{"retried", r.json().value("stages", Json::array())}});
  });
}

}  // namespace tavrenlok::fake_cloud
