// The fake service's read-mode routes: POST /read-mode (an article's HTML,
// or its images list) and GET /read-mode-list (records after a sync id),
// plus the images the lists name, served under "/images/" on the same
// origin ("/images/missing..." answers 404). Requests on "/read-mode" are
// counted while they are being answered (Model::cloud.read_mode_in_flight).
#include "fake_cloud/fake_cloud.h"
#include "fake_cloud/route_helpers.h"

namespace tavrenlok::fake_cloud {

namespace {

using namespace routes;

// An absent key gives `fallback`; a present value goes through std::stoll, which reads the leading
// digits, so "limit=5" gives 5 and "limit=5x" also gives 5.
int64_t query_int(const std::string& query, std::string_view key, int64_t fallback) {
  auto value = query_value(query, key);
  return value ? std::stoll(*value) : fallback;
}

}  // namespace

void install_read_mode_routes(Server& server) {
  server.route("POST", api("/read-mode"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    auto token = r.bearer();
    // The same session check as routes::signed_in, done while the model mutex is held.
    if (!token || !m.sessions.contains(*token)) return Response::json(401, Json{{"message", "Unauthorized"}});
    Json body = r.json();
    const std::string id = text_of(body, "_id");
    Response out;
    // Only the operation "images" selects the images list; any other operation, or none, selects
    // the article HTML.
    if (text_of(body, "operation") == "images") {
      auto it = m.cloud.article_images.find(id);
      // An id with no stored images still answers 200, with an empty "images" array.
      out = Response::json(200, Json{{"images", it == m.cloud.article_images.end() ? Json::array() : it->second}});
    } else {
      auto it = m.cloud.articles.find(id);
      // An id with no stored article gets generated HTML; for `_id` "a1" and `url` "u" the body is
      // "<article>a1 at u</article>".
      out = Response::text(200, it != m.cloud.articles.end() ? it->second
                                    : "<article>" + id + " at " + text_of(body, "url") + "</article>",
                           "text/html; charset=utf-8");
    }
    CloudServiceModel& cloud = m.cloud;
    out.delay = cloud.read_mode_delay;
    // The count goes up before the peak is taken, so two overlapping requests leave
    // read_mode_in_flight at 2 and read_mode_most_in_flight at 2.
    cloud.read_mode_most_in_flight = std::max(cloud.read_mode_most_in_flight, ++cloud.read_mode_in_flight);
    // The transport calls this once the answer has ended, written or not. That is after this
    // handler's lock is released, so it takes the mutex again. Each increment above gets exactly
    // one matching decrement.
    out.after_sent = [&server] {
      std::lock_guard done(server.model().mutex);
      --server.model().cloud.read_mode_in_flight;
    };
    return out;
  });
  server.route("GET", api("/read-mode-list"), [&server](const Request& r) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    auto token = r.bearer();
    if (!token || !m.sessions.contains(*token)) return Response::json(401, Json{{"message", "Unauthorized"}});
    // The default after_id of 0 lets every record with a positive id through.
    const int64_t after = query_int(r.query, "after_id", 0);
    const int64_t limit = query_int(r.query, "limit", 20);
    Json page = Json::array();
    for (const Json& record : m.cloud.read_modes) {
      // A record without an "id" counts as id 0, so it is always skipped. The page keeps the order
      // of read_modes. For ids 1 to 5 with after_id 2 and limit 2, the page is ids 3 and 4.
      if (record.value("id", int64_t{0}) <= after) continue;
      // The limit is checked before each push, so a limit of 0 gives an empty page.
      if (static_cast<int64_t>(page.size()) >= limit) break;
      page.push_back(record);
    }
    return Response::json(200, Json{{"readModes", page}});
  });
  server.route("GET", "/images/*", [](const Request& r) {
    // The request is answered without a session check.
    if (r.path.starts_with("/images/missing")) return Response::empty(404);
    // The 8 characters of "/images/" are cut off, so "/images/a.png" answers "PNG:a.png".
    return Response::text(200, "PNG:" + r.path.substr(8), "image/png");
  });
}

}  // namespace tavrenlok::fake_cloud
