// Read mode against the fake service on a real library database: synced
// records becoming rows, the fetch of an article with its images, failures
// and sessions that change, the commands, and at most three fetches at
// once.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "cloud_services/cloud_test_support.h"
#include "read_mode/read_mode_cache.h"
#include "read_mode/read_mode_commands.h"
#include "read_mode/read_mode_fetch.h"
#include "support/temp_dir.h"

namespace tavrenlok::read_mode {
namespace {

using auth::testing::Harness;
using cloud_services::testing::sign_in;
using fake_cloud::Response;
using json::Json;

// A real library database in a temporary folder. Each helper takes the connection lock for a
// single call and releases it before returning.
struct Library {
  tavrenlok::testing::TempDir folder;
  std::unique_ptr<cloud_data::CanonicalDatabase> db;
  Library() {
    auto opened = cloud_data::open_canonical_database_in(folder.path());
    EXPECT_TRUE(opened) << opened.error().text();
    db = std::move(*opened);
  }
  void exec(const std::string& sql) { ASSERT_TRUE((*db->connection.lock())->exec(sql)); }
  std::optional<ReadModeCacheRow> row(const std::string& id) { return *load_read_mode_cache(**db->connection.lock(), id); }
  Result<ReadModeSyncOutcome> upsert(const char* record) {
    return upsert_read_mode_from_sync(**db->connection.lock(), *json::parse(record));
  }
  int64_t cursor() { return *last_read_mode_sync_id(**db->connection.lock()); }
};

// Each case gives a record and the sync id and fetch id expected from it. A string id such as "17"
// counts while "17a", 0, -3 and 1.5 do not. A present but unusable id hides "syncId". JSON text in
// "data" is parsed; unparsable data falls back to "_id"; a non-string bookmarkId gives no fetch
// even with an "_id". An "object" of "bookmark" is not stored.
TEST(ReadModeCache, SyncedRecordsBecomePendingRows) {
  Library lib;
  struct Case {
    const char* record;
    std::optional<int64_t> sync_id;
    std::optional<std::string> fetch_id;
  } cases[] = {
      {R"({"object":"bookmark","_id":"x","id":1})", std::nullopt, std::nullopt},
      {R"({"id":"17","data":"{\"bookmarkId\":\"b1\",\"contentHash\":\"h\"}"})", 17, "b1"},
      {R"({"id":0,"data":"{not json","_id":"b2","url":"https://two"})", std::nullopt, "b2"},
      {R"({"id":-3,"data":{"bookmarkId":42},"_id":"b3"})", std::nullopt, std::nullopt},
      {R"({"id":1.5,"syncId":9,"_id":"b4"})", std::nullopt, "b4"},
      {R"({"syncId":9,"data":{"bookmark_id":"b5"}})", 9, "b5"},
      {R"({"id":"17a","_id":"b6"})", std::nullopt, "b6"},
  };
  for (const auto& c : cases) {
    auto out = lib.upsert(c.record);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->sync_id, c.sync_id) << c.record;
    EXPECT_EQ(out->fetch_id, c.fetch_id) << c.record;
  }
  EXPECT_EQ(lib.row("b1")->content_hash, "h");
  EXPECT_EQ(lib.row("b1")->status, "pending");
  EXPECT_EQ(lib.row("b2")->url, "https://two");
  EXPECT_FALSE(lib.row("x"));
  // 24 is the length of "YYYY-MM-DDTHH:MM:SS.mmmZ".
  EXPECT_EQ(lib.row("b1")->created_at.size(), 24u);

  // The same content again writes nothing, unless the row failed.
  auto again = lib.upsert(R"({"id":18,"data":{"bookmarkId":"b1","contentHash":"h"}})");
  // The sync id is still reported, so the cursor can rise past a record that wrote nothing.
  EXPECT_EQ(again->sync_id, 18);
  EXPECT_FALSE(again->fetch_id);
  lib.exec("UPDATE read_mode_cache SET status = 'failed', html = '<p>old</p>' WHERE id = 'b1'");
  EXPECT_EQ(lib.upsert(R"({"data":{"bookmarkId":"b1","contentHash":"h"}})")->fetch_id, "b1");
  // Without a hash the row always goes back to pending, keeping its address
  // and creation time.
  lib.exec("UPDATE read_mode_cache SET status = 'completed', html = 'x', created_at = 'then' WHERE id = 'b2'");
  EXPECT_EQ(lib.upsert(R"({"_id":"b2"})")->fetch_id, "b2");
  auto b2 = lib.row("b2");
  EXPECT_EQ(b2->status, "pending");
  EXPECT_FALSE(b2->html);
  EXPECT_EQ(b2->url, "https://two");
  EXPECT_EQ(b2->created_at, "then");

  // 5 and -1 are not above 7 and are ignored. After 'abc' the cursor reads as 0, so 2 is then
  // accepted.
  auto conn = lib.db->connection.lock();
  ASSERT_TRUE(set_last_read_mode_sync_id(**conn, 7));
  ASSERT_TRUE(set_last_read_mode_sync_id(**conn, 5));
  ASSERT_TRUE(set_last_read_mode_sync_id(**conn, -1));
  EXPECT_EQ(*last_read_mode_sync_id(**conn), 7);
  ASSERT_TRUE((*conn)->exec("UPDATE canonical_metadata SET value = 'abc' WHERE key = 'lastReadModeSyncId'"));
  EXPECT_EQ(*last_read_mode_sync_id(**conn), 0);
  ASSERT_TRUE(set_last_read_mode_sync_id(**conn, 2));
  EXPECT_EQ(*last_read_mode_sync_id(**conn), 2);
}

// b1 has its address only in its data and an empty url column; b2 has it only in the column. Both
// lookup paths of bookmark_url are covered.
struct ReadModeFixture {
  Harness h;
  Library lib;
  std::string token;
  ReadModeFixture() {
    token = sign_in(h, *h.auth);
    lib.exec(R"(INSERT INTO canonical_entities(object, id, data, url) VALUES
      ('bookmarks', 'b1', '{"url":"https://one.example"}', ''),
      ('bookmarks', 'b2', '{}', 'https://two.example'))");
  }
  // The fake service's model is changed only under its mutex, since the server answers on another
  // thread.
  void images(const std::string& id, Json list) {
    std::lock_guard lk(h.server.model().mutex);
    h.server.model().cloud.article_images[id] = std::move(list);
  }
  // The fetch uses the process-wide permits, as the background fetches do.
  Status fetch(const std::string& id) { return h.run(fetch_read_mode(*h.auth, *lib.db, id, read_mode_fetch_permits())); }
};

TEST(ReadModeFetch, StoresTheArticleWithItsImagesInlined) {
  ReadModeFixture f;
  const std::string origin = f.h.server.origin();
  const std::string other = "http://localhost:" + std::to_string(f.h.server.port());
  // This list covers six kinds of image item: a same-origin png, a missing image, another origin
  // with an empty mimeType (which falls back to jpeg), a file: address, an object without url, and
  // a bare string. Only indexes 0 and 2 gain a "dataUri".
  f.images("b1", Json::array({Json{{"url", origin + "/images/a.png"}, {"mimeType", "image/png"}},
                              Json{{"url", origin + "/images/missing.png"}},
                              Json{{"url", other + "/images/c"}, {"mimeType", ""}},
                              Json{{"url", "file:///etc/passwd"}}, Json{{"caption", "no url"}}, "text"}));
  ASSERT_TRUE(f.fetch("b1"));
  auto row = f.lib.row("b1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "completed");
  EXPECT_EQ(row->html, "<article>b1 at https://one.example</article>");
  EXPECT_EQ(row->url, "https://one.example");
  Json images = *json::parse(*row->images_json);
  // Every item is kept, with or without an image.
  ASSERT_EQ(images.size(), 6u);
  EXPECT_EQ(images[0]["dataUri"], "data:image/png;base64,UE5HOmEucG5n");
  EXPECT_FALSE(images[1].contains("dataUri"));
  EXPECT_EQ(images[2]["dataUri"], "data:image/jpeg;base64,UE5HOmM=");
  EXPECT_FALSE(images[3].contains("dataUri"));
  EXPECT_EQ(images[5], "text");
  // The session goes to the service's own origin only.
  for (const auto& r : f.h.server.requests("GET", "/images/a.png")) EXPECT_EQ(r.bearer(), f.token);
  for (const auto& r : f.h.server.requests("GET", "/images/c")) EXPECT_FALSE(r.header("authorization"));
}

// b2's pending row carries old HTML, a hash and a creation time, which the failed row must keep.
TEST(ReadModeFetch, FailuresAndSessions) {
  ReadModeFixture f;
  f.lib.exec(R"(INSERT INTO read_mode_cache(id, html, status, content_hash, created_at, updated_at)
               VALUES ('b2', '<p>old</p>', 'pending', 'h2', 'then', 'then'))");
  f.h.server.script("POST", "/api/read-mode", Response::json(402, Json::object()));
  EXPECT_EQ(f.fetch("b2").error().text(), "Read-mode fetch failed: 402 Payment Required");
  auto failed = f.lib.row("b2");
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->error, "Read-mode fetch failed: 402 Payment Required");
  EXPECT_EQ(failed->html, "<p>old</p>");
  EXPECT_EQ(failed->content_hash, "h2");
  EXPECT_EQ(failed->created_at, "then");

  // The answer is cut after 100 of 500 bytes, so the body read fails and the old HTML stays.
  Response cut = Response::text(200, std::string(500, 'a'), "text/html");
  cut.cut_after = 100;
  f.h.server.script("POST", "/api/read-mode", cut);
  EXPECT_TRUE(f.fetch("b2").error().text().starts_with("error reading response body"));
  EXPECT_EQ(f.lib.row("b2")->html, "<p>old</p>");

  // An images answer that fails leaves the article complete without images.
  f.h.server.script("POST", "/api/read-mode", Response::text(200, "caf\xe9", "text/html; charset=ISO-8859-1"));
  f.h.server.script("POST", "/api/read-mode", Response::text(200, "<html>"));
  ASSERT_TRUE(f.fetch("b2"));
  EXPECT_EQ(f.lib.row("b2")->html, "caf\xc3\xa9");
  EXPECT_FALSE(f.lib.row("b2")->images_json);
  EXPECT_EQ(f.lib.row("b2")->status, "completed");

  // A 401 signs out and leaves the row as it was.
  f.h.server.script("POST", "/api/read-mode", Response::json(401, Json::object()));
  // b1 had no row, and the session is already gone when the failure would be written, so no row
  // appears.
  EXPECT_EQ(f.fetch("b1").error().text(), "AUTH_REQUIRED");
  EXPECT_FALSE(f.lib.row("b1"));
  EXPECT_FALSE(f.h.store.session());
  // The second fetch fails at the start because no session remains.
  EXPECT_EQ(f.fetch("b1").error().text(), "AUTH_REQUIRED");
}

TEST(ReadModeFetch, NothingIsStoredForAnotherSession) {
  ReadModeFixture f;
  // The answer is delayed 300 ms, and another account signs in 100 ms into the wait. The fetch
  // must notice the change and store nothing.
  Response slow = Response::text(200, "<p>ann's</p>", "text/html");
  slow.delay = std::chrono::milliseconds(300);
  f.h.server.script("POST", "/api/read-mode", slow);
  auto fetching = std::async(std::launch::async, [&] { return f.fetch("b1"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sign_in(f.h, *f.h.auth, "bob@example.org");
  EXPECT_EQ(fetching.get().error().text(), "AUTH_REQUIRED");
  EXPECT_FALSE(f.lib.row("b1"));
}

// Own permits of three are shared by seven fetches. With 150 ms answers, the service's highest
// count of requests in flight shows the limit holding and being reached.
TEST(ReadModeFetch, AtMostThreeAtOnce) {
  ReadModeFixture f;
  {
    std::lock_guard lk(f.h.server.model().mutex);
    f.h.server.model().cloud.read_mode_delay = std::chrono::milliseconds(150);
  }
  FetchPermits permits(kConcurrentFetches);
  std::vector<std::future<Status>> runs;
  for (int i = 0; i < 7; ++i) {
    runs.push_back(boost::asio::co_spawn(
        f.h.runtime.executor(), fetch_read_mode(*f.h.auth, *f.lib.db, "x" + std::to_string(i), permits),
        boost::asio::use_future));
  }
  for (auto& r : runs) EXPECT_TRUE(r.get());
  std::lock_guard lk(f.h.server.model().mutex);
  // Never more than three; with answers this slow, three did overlap.
  EXPECT_LE(f.h.server.model().cloud.read_mode_most_in_flight, 3);
  EXPECT_GE(f.h.server.model().cloud.read_mode_most_in_flight, 2);
  // Every permit has been given back once the fetches end.
  EXPECT_EQ(permits.in_use(), 0u);
}

TEST(ReadModeCommands, GetReadModeFromCacheOrFetched) {
  ReadModeFixture f;
  // 'cached' can be answered signed out. 'b2' has empty HTML, so it needs a fetch and therefore a
  // session.
  f.lib.exec(R"(INSERT INTO read_mode_cache(id, html, status, content_hash, created_at, updated_at)
               VALUES ('cached', '<p>here</p>', 'completed', 'h', 'then', 'then'),
                      ('b2', '', 'completed', 'h2', 'then', 'then'))");
  ASSERT_TRUE(f.h.auth->clear_session());
  auto cached = f.h.run(get_read_mode(*f.h.auth, *f.lib.db, {" cached ", std::nullopt}));
  ASSERT_TRUE(cached) << cached.error().text();
  EXPECT_EQ(cached->text, R"({"status":"success","data":{"content":"<p>here</p>"}})");
  EXPECT_EQ(f.h.run(get_read_mode(*f.h.auth, *f.lib.db, {"b2", std::nullopt})).error().text(), "AUTH_REQUIRED");
  EXPECT_EQ(f.h.run(get_read_mode(*f.h.auth, *f.lib.db, {" ", std::nullopt})).error().text(), "bookmarkId is required");
  // None of the three calls above reached the service.
  EXPECT_TRUE(f.h.server.requests().empty());

  sign_in(f.h, *f.h.auth);
  // The id is trimmed and the blank url falls back to b2's url column.
  auto fetched = f.h.run(get_read_mode(*f.h.auth, *f.lib.db, {" b2 ", std::string("  ")}));
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(fetched->text, R"({"status":"success","data":{"content":"<article>b2 at https://two.example</article>"}})");
  auto row = f.lib.row("b2");
  EXPECT_EQ(row->status, "completed");
  EXPECT_EQ(row->content_hash, "h2");
  // The hash h2 is kept, but created_at is set again.
  EXPECT_NE(row->created_at, "then");
  // The fake service has no images for b2, so an empty list is stored.
  EXPECT_EQ(row->images_json, "[]");

  // An HTML failure answers its text and writes no failed row.
  f.h.server.script("POST", "/api/read-mode", Response::empty(599));
  // The url " given " is sent untrimmed, and the failed HTML request leaves no row behind.
  EXPECT_EQ(f.h.run(get_read_mode(*f.h.auth, *f.lib.db, {"nobody", std::string(" given ")})).error().text(),
            "Read-mode fetch failed: 599 <unknown status code>");
  EXPECT_FALSE(f.lib.row("nobody"));
  EXPECT_EQ(f.h.server.requests("POST", "/api/read-mode").back().json()["url"], " given ");
}

TEST(ReadModeCommands, ListPagesUntilShortOrStuck) {
  ReadModeFixture f;
  {
    std::lock_guard lk(f.h.server.model().mutex);
    // 45 records with sync ids 1 to 45 read as pages of 20, 20 and 5. The short last page ends the
    // loop with the cursor at 45.
    for (int i = 1; i <= 45; ++i)
      f.h.server.model().cloud.read_modes.push_back(
          Json{{"object", "read_mode"}, {"id", i}, {"data", {{"bookmarkId", "r" + std::to_string(i)}}}});
  }
  std::vector<std::string> spawned;
  auto spawn = [&spawned](const std::string& id) { spawned.push_back(id); };
  auto done = f.h.run(fetch_latest_read_modes(*f.h.auth, *f.lib.db, spawn));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->text, "null");
  EXPECT_EQ(spawned.size(), 45u);
  EXPECT_EQ(f.lib.cursor(), 45);
  std::vector<std::string> queries;
  for (const auto& r : f.h.server.requests("GET", "/api/read-mode-list")) queries.push_back(r.query);
  EXPECT_EQ(queries, (std::vector<std::string>{"limit=20&after_id=0", "limit=20&after_id=20", "limit=20&after_id=40"}));

  // A full page that does not raise the cursor is asked for once only.
  Json stuck = Json::array();
  for (int i = 0; i < 20; ++i) stuck.push_back(Json{{"_id", "s" + std::to_string(i)}});
  f.h.server.clear_requests();
  f.h.server.route("GET", "/api/read-mode-list", [stuck](const fake_cloud::Request&) {
    return Response::json(200, Json{{"readModes", stuck}});
  });
  ASSERT_TRUE(f.h.run(fetch_latest_read_modes(*f.h.auth, *f.lib.db, spawn)));
  EXPECT_EQ(f.h.server.requests("GET", "/api/read-mode-list").size(), 1u);

  f.h.server.script("GET", "/api/read-mode-list", Response::json(402, Json::object()));
  EXPECT_EQ(f.h.run(fetch_latest_read_modes(*f.h.auth, *f.lib.db, spawn)).error().text(),
            "getReadModeList failed: 402 Payment Required");
  f.h.server.script("GET", "/api/read-mode-list", Response::text(200, "<html>"));
  // An answer that is not JSON fails while decoding, before the list is looked at.
  EXPECT_EQ(f.h.run(fetch_latest_read_modes(*f.h.auth, *f.lib.db, spawn)).error().text(), "error decoding response body");

  // After this update only the s0 to s19 rows from the stuck page are still pending.
  f.lib.exec("UPDATE read_mode_cache SET status = 'completed' WHERE id LIKE 'r%'");
  spawned.clear();
  ASSERT_TRUE(resume_pending_read_modes(*f.lib.db, spawn));
  std::sort(spawned.begin(), spawned.end());
  EXPECT_EQ(spawned.size(), 20u);
  EXPECT_EQ(spawned.front(), "s0");
}

}  // namespace
}  // namespace tavrenlok::read_mode
