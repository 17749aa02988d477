// The fake service's cloud-service routes: the AI endpoints, file
// management (upload targets, completion, cancellation, downloads,
// previews, backups) with presigned storage addresses on the server's own
// 127.0.0.1 origin, the backup trigger and permanent copies. The storage
// routes take no session: a presigned address carries its own signature.
#include <algorithm>

#include "fake_cloud/fake_cloud.h"
#include "fake_cloud/route_helpers.h"

namespace tavrenlok::fake_cloud {

namespace {

using namespace routes;

// Every storage address and both storage routes use this prefix; storage() strips exactly its
// length from the path, so "/storage/files/3-a.txt" yields the key "files/3-a.txt".
constexpr std::string_view kStorage = "/storage/";

// A presigned address for `key` (writing or reading), its signature kept
// in `signatures`. Call with the mutex held.
std::string presign(Server& server, std::map<std::string, std::string>& signatures, const std::string& key) {
  std::string sig = server.model().issue("sig-");
  // Presigning a key again overwrites its signature in the map, so any earlier address for that
  // key then fails the signature check in storage() with 403.
  signatures[key] = sig;
  return server.origin() + std::string(kStorage) + key + "?sig=" + sig;
}

// One upload target, for the item `item` of a request ({"_id","fileName"}).
Json upload_target(Server& server, const Json& item) {
  Model& m = server.model();
  // next_key is the same counter used for backup keys and import job ids; for example next_key 3
  // and fileName "my notes.txt" give "files/3-my notes.txt", which the next line turns into
  // "files/3-my_notes.txt".
  std::string key = "files/" + std::to_string(m.cloud.next_key++) + "-" + text_of(item, "fileName");
  std::replace(key.begin(), key.end(), ' ', '_');
  std::string id = text_of(item, "_id");
  // An item without "_id" still gets a target and can be uploaded, but complete-upload,
  // cancel-upload and download look keys up by id, so only a preview by "key" reaches it.
  if (!id.empty()) m.cloud.file_keys[id] = key;
  // Only the key and its write signature exist after this; the file itself appears once the client
  // PUTs to uploadUrl.
  return Json{{"key", key}, {"uploadUrl", presign(server, m.cloud.upload_signatures, key)}};
}

Response file_management(Server& server, const Request& r) {
  Model& m = server.model();
  // The lock is held for the whole operation because the target, signature and file maps are read
  // and changed together.
  std::lock_guard lk(m.mutex);
  if (!signed_in(m, r)) return unauthorized();
  Json body = r.json();
  const std::string op = text_of(body, "operation");
  // A single upload reads "_id" and "fileName" from the body itself; batch-upload reads them from
  // each item of "batch", and a missing batch answers an empty data array.
  if (op == "upload") return Response::json(200, Json{{"status", "success"}, {"data", upload_target(server, body)}});
  if (op == "batch-upload") {
    Json out = Json::array();
    for (const Json& item : body.value("batch", Json::array())) out.push_back(upload_target(server, item));
    return Response::json(200, Json{{"status", "success"}, {"data", out}});
  }
  // Empty when the body's "_id" never received an upload target.
  auto key_of = [&](const Json& b) -> std::optional<std::string> {
    auto it = m.cloud.file_keys.find(text_of(b, "_id"));
    if (it == m.cloud.file_keys.end()) return std::nullopt;
    return it->second;
  };
  if (op == "complete-upload") {
    auto key = key_of(body);
    auto file = key ? m.cloud.files.find(*key) : m.cloud.files.end();
    if (file == m.cloud.files.end()) return Response::json(404, Json{{"error", "Upload not found"}});
    // fileSize must be an unsigned JSON number equal to the stored byte count: with 5 bytes
    // stored, a fileSize of 4 or the string "5" both answer 400.
    if (!body["fileSize"].is_number_unsigned() || body["fileSize"].get<uint64_t>() != file->second.bytes.size())
      return Response::json(400, Json{{"error", "Uploaded size does not match"}});
    return Response::json(200, Json{{"status", "success"}, {"data", {{"key", *key}, {"size", file->second.bytes.size()}}}});
  }
  if (op == "cancel-upload") {
    // An unknown id is still answered "cancelled". A known one loses its write signature and
    // stored bytes, but its file_keys entry stays, so later lookups by that id find a key without
    // a file.
    if (auto key = key_of(body)) {
      m.cloud.upload_signatures.erase(*key);
      m.cloud.files.erase(*key);
    }
    return Response::json(200, Json{{"status", "cancelled"}, {"data", {{"_id", text_of(body, "_id")}}}});
  }
  if (op == "download") {
    auto key = key_of(body);
    // A read address is only issued once the file has been PUT.
    if (!key || !m.cloud.files.contains(*key)) return Response::empty(404);
    return Response::json(200, Json{{"status", "success"},
                                    {"data", {{"url", presign(server, m.cloud.download_signatures, *key)}}}});
  }
  if (op == "preview") {
    std::optional<std::string> key;
    // A "key" string is used as given, which also reaches backups and files uploaded without an
    // id; otherwise the "_id" lookup decides.
    if (body["key"].is_string()) key = body["key"].get<std::string>();
    if (!key) key = key_of(body);
    auto file = key ? m.cloud.files.find(*key) : m.cloud.files.end();
    if (file == m.cloud.files.end()) return Response::json(404, Json{{"error", "No preview"}});
    return Response::text(200, file->second.bytes, file->second.content_type);
  }
  if (op == "download-backup") {
    const std::string key = text_of(body, "key");
    // Only keys created by the backup trigger qualify; an ordinary file key answers 404 here even
    // when stored.
    if (std::find(m.cloud.backups.begin(), m.cloud.backups.end(), key) == m.cloud.backups.end())
      return Response::json(404, Json{{"message", "Backup not found"}});
    return Response::json(200, Json{{"status", "success"},
                                    {"data", {{"url", presign(server, m.cloud.download_signatures, key)}}}});
  }
  // A missing operation also lands here.
  return Response::json(400, Json{{"error", "Unknown operation"}});
}

Response storage(Server& server, const Request& r) {
  Model& m = server.model();
  std::lock_guard lk(m.mutex);
  const std::string key = r.path.substr(kStorage.size());
  auto sig = query_value(r.query, "sig");
  // Storage knows nothing of sessions; an Authorization header is refused
  // the way real storage refuses a second credential.
  if (r.header("authorization")) return Response::text(400, "<Error>two credentials</Error>", "application/xml");
  if (r.method == "PUT") {
    auto it = m.cloud.upload_signatures.find(key);
    // Write and read signatures live in separate maps, so a read address's signature cannot
    // authorize a PUT.
    if (!sig || it == m.cloud.upload_signatures.end() || it->second != *sig)
      return Response::text(403, "<Error>AccessDenied</Error>", "application/xml");
    // The write signature stays valid, so a second PUT to the same address replaces the bytes; a
    // missing Content-Type is stored as empty.
    m.cloud.files[key] = {r.body, r.header("content-type").value_or("")};
    return Response::empty(200);
  }
  auto it = m.cloud.download_signatures.find(key);
  auto file = m.cloud.files.find(key);
  // Every failure, including a correct signature for a file that is not stored, answers the same
  // 403.
  if (!sig || it == m.cloud.download_signatures.end() || it->second != *sig || file == m.cloud.files.end())
    return Response::text(403, "<Error>AccessDenied</Error>", "application/xml");
  return Response::text(200, file->second.bytes, file->second.content_type);
}

}  // namespace

// Takes Model::mutex itself, so callers must not hold it; the key need not name a stored file, in
// which case a GET with the address answers 403.
std::string storage_read_address(Server& server, const std::string& key) {
  std::lock_guard lk(server.model().mutex);
  return presign(server, server.model().cloud.download_signatures, key);
}

void install_cloud_service_routes(Server& server) {
  server.route("POST", api("/suggest"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    if (!signed_in(m, r)) return unauthorized();
    return Response::json(200, Json{{"existing", {{"collections", {"c-reading"}}, {"tags", {"t-news"}}}},
                                    {"new", {{"tags", {"fresh"}}}}});
  });
  server.route("POST", api("/ai-reading-features"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    if (!signed_in(m, r)) return unauthorized();
    Json body = r.json();
    return Response::json(200, Json{{"success", true},
                                    {"data", {{"type", text_of(body, "type")}, {"text", "about " + text_of(body, "query")}}},
                                    {"usage", {{"tokens", 12}}}});
  });
  server.route("POST", api("/ai-custom-properties"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    if (!signed_in(m, r)) return unauthorized();
    return Response::json(200, Json{{"success", true}, {"data", {{"url", text_of(r.json(), "url")}}}});
  });
  server.route("POST", api("/similar"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    if (!signed_in(m, r)) return unauthorized();
    Json out = Json::array();
    int limit = r.json().value("limit", 0);
    // limit defaults to 0 and is capped at 3: a limit of 5 gives similar-1 to similar-3, and 0 or
    // a negative limit gives an empty array.
    for (int i = 1; i <= std::min(limit, 3); ++i) out.push_back(Json{{"id", "similar-" + std::to_string(i)}});
    return Response::json(200, out);
  });
  server.route("POST", api("/file-management"), [&server](const Request& r) { return file_management(server, r); });
  server.route("POST", api("/v1/backups/trigger"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    if (!signed_in(m, r)) return unauthorized();
    std::string key = "backups/" + std::to_string(m.cloud.next_key++) + ".json";
    m.cloud.backups.push_back(key);
    // The backup file is stored at once, so download-backup and a GET of its read address work
    // right after this 202 "queued".
    m.cloud.files[key] = {R"({"bookmarks":[]})", "application/json"};
    return Response::json(202, Json{{"status", "queued"}, {"data", {{"key", key}}}});
  });
  server.route("POST", api("/permanent-copy"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    if (!signed_in(m, r)) return unauthorized();
    Json body = r.json();
    const std::string op = text_of(body, "operation");
    // Any operation other than "get" or "create", including none, answers {"ok":true}.
    if (op == "get") return Response::text(200, "<html>copy of " + text_of(body, "_id") + "</html>");
    if (op == "create") return Response::json(201, Json{{"data", {{"_id", text_of(body, "_id")}, {"created", true}}}});
    return Response::json(200, Json{{"ok", true}});
  });
  server.route("PUT", std::string(kStorage) + "*", [&server](const Request& r) { return storage(server, r); });
  server.route("GET", std::string(kStorage) + "*", [&server](const Request& r) { return storage(server, r); });
}

}  // namespace tavrenlok::fake_cloud
