// File imports, the pending import refresh and read mode through the
// headless host against the fake service: an import and its job, an
// article fetched with two images (one failing) and stored, background
// fetches of listed articles three at a time, and the failure answers.
#include <gtest/gtest.h>

#include <thread>

#include "common/ids.h"
#include "common/sqlite.h"
#include "fake_cloud/fake_cloud.h"
#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

using fake_cloud::Response;
using json::Json;

// As in the account test, the cloud and home are declared before the host that reads them.
struct Host {
  fake_cloud::Server cloud;
  TempDir home;
  HostProcess host{HEADLESS_HOST_PATH,
                   {{"HOME", home.path()},
                    {"XDG_DATA_HOME", home.path() + "/data"},
                    {"TAVRENLOK_API_BASE", cloud.api_base()}}};
  std::string token;

  // Import and read-mode commands take their arguments inside a "request" member.
  HostAnswer request(const std::string& cmd, const Json& request) { return host.call(cmd, Json{{"request", request}}); }
  // Creates a session directly in the fake service and hands its token to the host; the ASSERT
  // returns from this helper only, not from the test.
  void sign_in() {
    token = fake_cloud::sign_in_directly(cloud, {"id-ann", "ann@example.org", "Ann", std::nullopt, {}});
    ASSERT_TRUE(host.call("save_session_token", {{"token", token}}).ok);
  }
  // The library's read-mode rows after the host ended: id -> (status, html).
  std::map<std::string, std::pair<std::string, std::string>> rows(std::string* images_of_first = nullptr) {
    // Opens the local account's canonical database under the test home; it is also read while the
    // host is still running, in the wait loop below.
    auto db = sqlite::Database::open(home.path() + "/data/com.tavrenlok.desktopv3/accounts/local/canonical.sqlite3");
    EXPECT_TRUE(db);
    std::map<std::string, std::pair<std::string, std::string>> out;
    // NULL html or images become empty text, and rows come ordered by id, so "b1" is the first of
    // b1 and r1 to r7. The images are taken from the first row whose images_json is not empty.
    auto st = db->prepare("SELECT id, status, coalesce(html, ''), coalesce(images_json, '') FROM read_mode_cache ORDER BY id");
    while (*st->step()) {
      out[st->column_text(0)] = {st->column_text(1), st->column_text(2)};
      if (images_of_first && images_of_first->empty()) *images_of_first = st->column_text(3);
    }
    return out;
  }
};

TEST(ImportEndToEnd, ImportJobAndPendingRefresh) {
  Host h;
  Json files = Json::array({Json{{"name", "a.csv"}, {"contentType", "text/csv"}, {"bytesBase64", ids::base64_encode("u,t\n1,2\n")}},
                            Json{{"name", "b.html"}, {"bytesBase64", ids::base64_encode("<a href=x>")}}});
  // Without a session, the import is refused before any request is sent.
  EXPECT_EQ(h.request("import_csv", {{"importId", "imp-1"}, {"files", files}}).error, "AUTH_REQUIRED");
  h.sign_in();
  HostAnswer imported = h.request("import_csv", {{"importId", "imp-1"}, {"files", files}});
  ASSERT_TRUE(imported.ok) << imported.error;
  EXPECT_EQ(imported.value["importId"], "imp-1");
  const std::string job = imported.value["archiveJobId"];
  // The job id is accepted with spaces around it.
  HostAnswer tasks = h.request("get_import_task_status", {{"jobId", " " + job + " "}});
  ASSERT_TRUE(tasks.ok) << tasks.error;
  EXPECT_EQ(tasks.value["tasks"].size(), 2u);
  // Tasks come back in file order, so the second one is b.html.
  EXPECT_EQ(tasks.value["tasks"][1]["file"], "b.html");
  HostAnswer retried = h.request("retry_import_tasks", {{"jobId", job}, {"stages", {"parse"}}});
  ASSERT_TRUE(retried.ok) << retried.error;
  EXPECT_EQ(json::write_value(retried.value), R"({"retried":["parse"]})");

  // The pending refresh is stored and read back unchanged; saving an empty object clears it, and a
  // cleared refresh reads back as null.
  Json pending = {{"importId", "imp-1"}, {"importResult", imported.value}, {"archiveJobId", job}};
  ASSERT_TRUE(h.request("set_pending_import_refresh", {{"data", pending}}).ok);
  HostAnswer waiting = h.host.call("get_pending_import_refresh");
  ASSERT_TRUE(waiting.ok) << waiting.error;
  EXPECT_EQ(waiting.value, pending);
  ASSERT_TRUE(h.request("set_pending_import_refresh", Json::object()).ok);
  EXPECT_TRUE(h.host.call("get_pending_import_refresh").value.is_null());

  // A 402 from the import endpoint becomes SUBSCRIPTION_REQUIRED.
  h.cloud.script("POST", "/api/import", Response::json(402, Json::object()));
  EXPECT_EQ(h.request("import_csv", {{"importId", "i"}, {"files", files}}).error, "SUBSCRIPTION_REQUIRED");
  // The 200-character importId makes the body longer than the 30 bytes sent before the cut, so
  // reading it fails.
  Response cut = Response::json(200, Json{{"importId", std::string(200, 'x')}});
  cut.cut_after = 30;
  h.cloud.script("POST", "/api/import", cut);
  EXPECT_TRUE(h.request("import_csv", {{"importId", "i"}, {"files", files}}).error.starts_with("error reading"));
  // "YQ" lacks its base64 padding and is rejected with the decoder's message.
  EXPECT_EQ(h.request("import_csv", {{"importId", "i"}, {"files", Json::array({Json{{"name", "a"}, {"bytesBase64", "YQ"}}})}}).error,
            "Invalid import file encoding: Invalid padding");
  // A 401 from the tasks endpoint gives AUTH_REQUIRED, and the retry that follows answers
  // AUTH_REQUIRED as well.
  h.cloud.script("GET", "/api/import-jobs/j/tasks", Response::json(401, Json::object()));
  EXPECT_EQ(h.request("get_import_task_status", {{"jobId", "j"}}).error, "AUTH_REQUIRED");
  EXPECT_EQ(h.request("retry_import_tasks", {{"jobId", "j"}}).error, "AUTH_REQUIRED");
  EXPECT_EQ(h.host.finish(), 0);
}

// b1 has two images, one of which the service cannot serve; seven more articles r1 to r7 are
// listed for background fetching.
TEST(ReadModeEndToEnd, ArticleWithImagesAndBackgroundFetches) {
  Host h;
  h.sign_in();
  {
    std::lock_guard lk(h.cloud.model().mutex);
    auto& cloud = h.cloud.model().cloud;
    cloud.articles["b1"] = "<article>One</article>";
    cloud.article_images["b1"] = Json::array({Json{{"url", h.cloud.origin() + "/images/one.png"}, {"mimeType", "image/png"}},
                                              Json{{"url", h.cloud.origin() + "/images/missing.png"}}});
    for (int i = 1; i <= 7; ++i)
      cloud.read_modes.push_back(Json{{"object", "read_mode"}, {"id", i}, {"data", {{"bookmarkId", "r" + std::to_string(i)}, {"contentHash", "h"}}}});
    // Each read-mode answer is delayed 150 ms so the background fetches overlap, which lets the
    // fake measure the most requests in flight at once.
    cloud.read_mode_delay = std::chrono::milliseconds(150);
  }
  HostAnswer article = h.request("get_read_mode", {{"bookmarkId", "b1"}, {"url", "https://one.example"}});
  ASSERT_TRUE(article.ok) << article.error;
  EXPECT_EQ(json::write_value(article.value), R"({"data":{"content":"<article>One</article>"},"status":"success"})");

  // The command answers null at once; the fetches go on in the background.
  HostAnswer listed = h.host.call("fetch_latest_read_modes_cmd");
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_TRUE(listed.value.is_null());
  // Each listed article is fetched in the background: two requests each.
  for (int waited = 0; waited < 400; ++waited) {
    // Polls up to 400 times, 50 ms apart, counting "images" requests: 8 means b1 plus r1 to r7,
    // and none may still be in flight.
    int gets = 0;
    for (const auto& r : h.cloud.requests("POST", "/api/read-mode"))
      if (r.json()["operation"] == "images") ++gets;
    std::lock_guard lk(h.cloud.model().mutex);
    if (gets >= 8 && h.cloud.model().cloud.read_mode_in_flight == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    std::lock_guard lk(h.cloud.model().mutex);
    // At no point were more than three read-mode requests in flight.
    EXPECT_LE(h.cloud.model().cloud.read_mode_most_in_flight, 3);
  }
  // The last fetch stores its row just after its last answer: wait for the
  // rows before the session is taken away below.
  for (int waited = 0; waited < 400; ++waited) {
    // Waits until eight rows are completed, since the last row is written after its final answer.
    auto done = h.rows();
    int completed = 0;
    for (const auto& [id, row] : done) completed += row.first == "completed";
    if (completed >= 8) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // A 402 from read mode is reported with its status text.
  h.cloud.script("POST", "/api/read-mode", Response::json(402, Json::object()));
  EXPECT_EQ(h.request("get_read_mode", {{"bookmarkId", "b9"}}).error, "Read-mode fetch failed: 402 Payment Required");
  // 400 bytes of HTML cut after 50 make reading the body fail.
  Response cut = Response::text(200, std::string(400, 'c'), "text/html");
  cut.cut_after = 50;
  h.cloud.script("POST", "/api/read-mode", cut);
  EXPECT_TRUE(h.request("get_read_mode", {{"bookmarkId", "b9"}}).error.starts_with("error reading response body"));
  // A 401 from the list gives AUTH_REQUIRED, and the calls below behave as signed out.
  h.cloud.script("GET", "/api/read-mode-list", Response::json(401, Json::object()));
  EXPECT_EQ(h.host.call("fetch_latest_read_modes_cmd").error, "AUTH_REQUIRED");
  // Signed out, a completed article is still answered from the library.
  HostAnswer cached = h.request("get_read_mode", {{"bookmarkId", "b1"}});
  ASSERT_TRUE(cached.ok) << cached.error;
  EXPECT_EQ(h.request("get_read_mode", {{"bookmarkId", "b9"}}).error, "AUTH_REQUIRED");
  // Resuming pending read modes still succeeds after the 401.
  ASSERT_TRUE(h.host.call("resume_pending_read_modes_cmd").ok);
  EXPECT_EQ(h.host.finish(), 0);

  std::string images;
  // Read after the host exited; images holds b1's stored image list.
  auto rows = h.rows(&images);
  EXPECT_EQ(rows["b1"], (std::pair<std::string, std::string>{"completed", "<article>One</article>"}));
  Json stored = *json::parse(images);
  ASSERT_EQ(stored.size(), 2u);
  // The image that was served is stored as a data URI built from its MIME type and the fake's body
  // "PNG:one.png"; the one that failed has no dataUri.
  EXPECT_EQ(stored[0]["dataUri"], "data:image/png;base64," + ids::base64_encode("PNG:one.png"));
  EXPECT_FALSE(stored[1].contains("dataUri"));
  // Every background fetch completed, and the failed fetches of b9 stored no row.
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(rows["r" + std::to_string(i)].first, "completed") << i;
  EXPECT_FALSE(rows.contains("b9"));
}

}  // namespace
}  // namespace tavrenlok::testing
