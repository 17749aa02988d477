// The clipboard history and the imported bookmarks through the headless
// host: start-up work (monitor thread, bookmark import), the commands'
// argument checks, and bad inputs that must change nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/sqlite.h"
#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

using json::Json;

class LocalHistoryHost : public ::testing::Test {
 protected:
  // data_folder() is where the host keeps its SQLite file. TAVRENLOK_IDENTIFIER is a string
  // literal joined onto "/data/" at compile time, so the folder sits under the XDG_DATA_HOME given
  // in env().
  std::string data_folder() const { return home_.path() + "/data/" TAVRENLOK_IDENTIFIER; }
  std::string config_folder() const { return home_.path() + "/config"; }

  // Every host in these tests starts with these three variables. They point HOME, the data folder
  // and the config folder into the temporary home, so the host's database and the browser profiles
  // it reads both live there and go away with the test.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path()},
            {"XDG_DATA_HOME", home_.path() + "/data"},
            {"XDG_CONFIG_HOME", config_folder()}};
  }

  // Writes the given bytes unchanged in binary mode, creating the missing parent folders first.
  // Nothing is checked, so a test can plant a malformed profile such as "not json".
  void write_profile(const std::string& relative, const std::string& bytes) {
    std::filesystem::path p = std::filesystem::path(config_folder()) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // Calls until `done` accepts the answer; the start-up import and the
  // monitor run on threads of their own.
  template <typename Pred>
  HostAnswer call_until(HostProcess& host, const std::string& cmd, const Json& args, Pred done) {
    // Keeps the last answer, so that when all tries fail the caller's assertions print the final
    // error or value instead of an empty answer.
    HostAnswer a;
    // 200 tries with a 50 ms pause after each give at least 200 × 50 ms = 10 s before giving up.
    for (int i = 0; i < 200; ++i) {
      a = host.call(cmd, args);
      // done is only asked about an answer that succeeded; a failed call is simply tried again.
      if (a.ok && done(a.value)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return a;
  }

  // The temporary home shared by env(), data_folder() and config_folder(); each test gets a fresh
  // one.
  TempDir home_;
};

// A row written by another connection is copied back to the clipboard. The monitor thread must
// then record the text as a repeat of that same row (same id, copy count 2, newer timestamp)
// instead of adding a second row.
TEST_F(LocalHistoryHost, CopiedBackTextIsRecordedAgainByTheMonitor) {
  HostProcess host(HEADLESS_HOST_PATH, env());
  // The first get_stats must succeed before the database is opened below; the test relies on the
  // host having created the file and its clipboard_items table by then.
  ASSERT_TRUE(host.call("get_stats").ok);  // set up and ready
  // Seed one entry through a second connection, as another writer would.
  {
    // A second connection while the host holds its own. The 3000 ms busy timeout makes the insert
    // wait for the host's lock instead of failing at once.
    auto db = sqlite::Database::open(data_folder() + "/tavrenlok-v3.sqlite3");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->set_busy_timeout(3000));
    // created_at is set to 1 so that the later EXPECT_GT on the event's created_at shows the
    // repeat gave the row a newer timestamp.
    ASSERT_TRUE(db->exec(
        "INSERT INTO clipboard_items(content, content_hash, created_at) VALUES ('hello from before', "
        "'a6f92e40746914c61bc22f8b16e270fa6336ed73804b69e6161b56a67281b516', 1)"));
  }
  // The query "hello" must find exactly this row; its id is what the copy uses and what the event
  // must report.
  HostAnswer listed = host.call("search_clipboard", {{"query", "hello"}, {"limit", 10}});
  ASSERT_TRUE(listed.ok) << listed.error;
  ASSERT_EQ(listed.value.size(), 1u);
  const int64_t id = listed.value[0]["id"];

  // copy_clipboard_item only answers null. The entry is recorded later, when the monitor thread
  // sees the text, which is why the test then waits for an event.
  HostAnswer copied = host.call("copy_clipboard_item", {{"id", id}});
  ASSERT_TRUE(copied.ok) << copied.error;
  EXPECT_TRUE(copied.value.is_null());

  // The monitor sees the text on the clipboard and records it as a repeat
  // of the stored entry.
  auto event = host.wait_event("clipboard-updated", std::chrono::seconds(20));
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"]["content"], "hello from before");
  EXPECT_EQ((*event)["payload"]["id"], id);
  EXPECT_EQ((*event)["payload"]["copy_count"], 2);
  EXPECT_GT((*event)["payload"]["created_at"], 1);

  // clipboard_count is still 1, so the repeat updated the seeded row. bookmark_count is 0 because
  // this test wrote no browser profiles.
  HostAnswer stats = host.call("get_stats");
  ASSERT_TRUE(stats.ok) << stats.error;
  EXPECT_EQ(stats.value, Json::parse(R"({"clipboard_count":1,"bookmark_count":0,"clipboard_enabled":true})"));

  // Switching the monitor off shows up at once in get_stats; finish() must still report exit code
  // 0.
  HostAnswer off = host.call("set_clipboard_enabled", {{"enabled", false}});
  ASSERT_TRUE(off.ok);
  EXPECT_EQ(host.call("get_stats").value["clipboard_enabled"], false);
  EXPECT_EQ(host.finish(), 0);
}

// Each malformed call must be refused with its exact error text, or answered null where listed.
// The rows listed before the calls must be identical afterwards, including after searches with odd
// query text.
TEST_F(LocalHistoryHost, BadArgumentsAreRefusedAndChangeNothing) {
  HostProcess host(HEADLESS_HOST_PATH, env());
  ASSERT_TRUE(host.call("get_stats").ok);  // set up and ready
  {
    auto db = sqlite::Database::open(data_folder() + "/tavrenlok-v3.sqlite3");
    ASSERT_TRUE(db && db->set_busy_timeout(3000));
    // Two rows with distinct hashes, one of them pinned. The before and after comparison therefore
    // also covers the pinned flag.
    ASSERT_TRUE(db->exec("INSERT INTO clipboard_items(content, content_hash, created_at, pinned) "
                         "VALUES ('keep', 'h1', 1, 0), ('pinned', 'h2', 2, 1)"));
  }
  // Lists every row (empty query, limit 200) for the before and after snapshots. `.value` is taken
  // without checking ok, so a failed call would show up as a changed snapshot.
  auto table = [&] { return host.call("search_clipboard", {{"query", ""}, {"limit", 200}}).value; };
  const Json before = table();
  ASSERT_EQ(before.size(), 2u);

  // One call and what must come back. An empty error string means the call has to succeed with a
  // null answer.
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;  // "" = answered null
  };
  // For limit, -1 and 4294967296 (2^32, one past the largest u32 4294967295) are out of range. For
  // id, 9223372036854775808 (2^63) is one past the largest i64, while 9223372036854775807 itself
  // is accepted. 1e3 is refused as floating point and reported as 1000.0. The upper-case "HTTPS"
  // URL is refused like the file URL.
  const Case cases[] = {
      {"search_clipboard", R"({"query":"x"})", "command search_clipboard missing required key limit"},
      {"search_clipboard", R"({"limit":5})", "command search_clipboard missing required key query"},
      {"search_clipboard", R"({"query":"x","limit":-1})",
       "invalid args `limit` for command `search_clipboard`: invalid value: integer `-1`, expected u32"},
      {"search_clipboard", R"({"query":"x","limit":4294967296})",
       "invalid args `limit` for command `search_clipboard`: invalid value: integer `4294967296`, expected u32"},
      {"search_clipboard", R"({"query":"x","limit":2.5})",
       "invalid args `limit` for command `search_clipboard`: invalid type: floating point `2.5`, expected u32"},
      {"search_clipboard", R"({"query":null,"limit":5})",
       "invalid args `query` for command `search_clipboard`: invalid type: null, expected a string"},
      {"search_bookmarks", R"({"query":"x","limit":"5"})",
       "invalid args `limit` for command `search_bookmarks`: invalid type: string \"5\", expected u32"},
      {"copy_clipboard_item", R"({"id":123456})", "Query returned no rows"},
      {"copy_clipboard_item", R"({"id":"1"})",
       "invalid args `id` for command `copy_clipboard_item`: invalid type: string \"1\", expected i64"},
      {"delete_clipboard_item", R"({"id":1e3})",
       "invalid args `id` for command `delete_clipboard_item`: invalid type: floating point `1000.0`, expected i64"},
      {"delete_clipboard_item", R"({"id":9223372036854775808})",
       "invalid args `id` for command `delete_clipboard_item`: invalid value: integer `9223372036854775808`, expected i64"},
      {"delete_clipboard_item", R"({"id":-5})", ""},
      {"delete_clipboard_item", R"({"id":9223372036854775807})", ""},
      {"set_clipboard_pinned", R"({"id":1})", "command set_clipboard_pinned missing required key pinned"},
      {"set_clipboard_pinned", R"({"id":1,"pinned":1})",
       "invalid args `pinned` for command `set_clipboard_pinned`: invalid type: integer `1`, expected a boolean"},
      {"set_clipboard_pinned", R"({"id":777,"pinned":true})", ""},
      {"set_clipboard_enabled", R"({"enabled":"no"})",
       "invalid args `enabled` for command `set_clipboard_enabled`: invalid type: string \"no\", expected a boolean"},
      {"open_bookmark", R"({"url":"file:///etc/passwd"})", "Only HTTP and HTTPS bookmark URLs can be opened"},
      {"open_bookmark", R"({"url":"HTTPS://x.test"})", "Only HTTP and HTTPS bookmark URLs can be opened"},
      {"open_bookmark", R"({})", "command open_bookmark missing required key url"},
  };
  // The args text is parsed here, so forms such as 1e3 or 2.5 reach the host as JSON numbers of
  // exactly that kind.
  for (const auto& c : cases) {
    HostAnswer a = host.call(c.cmd, Json::parse(c.args));
    // Any non-empty expected text makes the first character nonzero and selects the refusal
    // branch.
    if (*c.error) {
      EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
      EXPECT_EQ(a.error, c.error) << c.cmd << " " << c.args;
    } else {
      EXPECT_TRUE(a.ok) << c.cmd << " " << c.args << ": " << a.error;
      EXPECT_TRUE(a.value.is_null());
    }
  }
  // Refused calls and the ones answered null, such as deleting id -5 or pinning id 777, left both
  // rows as they were.
  EXPECT_EQ(table(), before);
  // Odd text in queries is searched or listed, never an error.
  for (const char* q : {"\u0000", "\"", "*", "NEAR(", "a OR", "\U0001F600", "\u202e\u200b",
                        "x\xc3\xa9\xcc\x81"}) {
    // Clipboard searches use limit 0 and bookmark searches use 4294967295, the largest u32. Only
    // success is checked, plus at most one clipboard row.
    HostAnswer a = host.call("search_clipboard", {{"query", q}, {"limit", 0}});
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_LE(a.value.size(), 1u);
    HostAnswer b = host.call("search_bookmarks", {{"query", q}, {"limit", 4294967295u}});
    EXPECT_TRUE(b.ok) << b.error;
  }
  EXPECT_EQ(table(), before);
  EXPECT_EQ(host.finish(), 0);
}

// Bookmarks are read from browser profile files under the config folder: once on the import thread
// at start-up, and again when refresh_bookmarks is called.
TEST_F(LocalHistoryHost, BookmarksAreImportedAtStartAndOnRefresh) {
  // A Chrome profile holding one URL in the bookmark bar. Next to it is a Chromium profile that is
  // not JSON; the import must get past it, since the Chrome entry is still found.
  write_profile("google-chrome/Default/Bookmarks",
                R"({"roots":{"bookmark_bar":{"name":"Bookmarks bar","children":[)"
                R"({"type":"url","name":"Start page","url":"https://start.test/"}]}}})");
  write_profile("chromium/Profile 2/Bookmarks", "not json");
  HostProcess host(HEADLESS_HOST_PATH, env());
  // The start-up import runs on its own thread, so the search is repeated until exactly one hit
  // appears.
  HostAnswer found = call_until(host, "search_bookmarks", {{"query", "start"}, {"limit", 5}},
                                [](const Json& v) { return v.size() == 1; });
  ASSERT_TRUE(found.ok) << found.error;
  ASSERT_EQ(found.value.size(), 1u);
  // folder joins the root key and the folder's name with " / ". source joins the browser's label
  // and the profile folder's name with a middle dot (U+00B7).
  EXPECT_EQ(found.value[0]["folder"], "bookmark_bar / Bookmarks bar");
  EXPECT_EQ(found.value[0]["source"], "Chrome \u00b7 Default");

  // Written after start-up, so only the refresh below can see it. It holds two entries with the
  // same URL under a root that has no name.
  write_profile("BraveSoftware/Brave-Browser/Default/Bookmarks",
                R"({"roots":{"other":{"children":[)"
                R"({"type":"url","name":"Brave one","url":"https://b.test/"},)"
                R"({"type":"url","name":"Brave two","url":"https://b.test/"}]}}})");
  HostAnswer refreshed = host.call("refresh_bookmarks");
  ASSERT_TRUE(refreshed.ok) << refreshed.error;
  // Worked numbers: the refresh reports 1 Chrome + 2 Brave = 3 entries. bookmark_count afterwards
  // is 2, and "brave" finds only "Brave two", so the two same-URL entries end up as one row with
  // the later title.
  EXPECT_EQ(refreshed.value, 3);
  HostAnswer brave = host.call("search_bookmarks", {{"query", "brave"}, {"limit", 5}});
  ASSERT_TRUE(brave.ok);
  ASSERT_EQ(brave.value.size(), 1u);
  EXPECT_EQ(brave.value[0]["title"], "Brave two");
  EXPECT_EQ(host.call("get_stats").value["bookmark_count"], 2);

  // Only the answer's success is checked for a lower-case https URL taken from the imported
  // bookmark.
  HostAnswer opened = host.call("open_bookmark", {{"url", "https://start.test/"}});
  EXPECT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(host.finish(), 0);
}

// Recorded activity must show up in the recent searches, the recent dashboards and the recent
// assignments.
TEST_F(LocalHistoryHost, TrackedActivityFeedsTheRecentLists) {
  HostProcess host(HEADLESS_HOST_PATH, env());
  // The second search has a padded type and the same query in lower case; the test expects one
  // recent search, "otters". The tag event names an id that no tag has.
  const Json events[] = {
      {{"type", "search"}, {"id", "Otters"}, {"name", "Otters"}, {"context", "all"}},
      {{"type", " search "}, {"id", "otters"}, {"name", "otters"}},
      {{"type", "dashboard_visited"}, {"id", "articles"}, {"name", "Articles"}},
      {{"type", "tag_assigned"}, {"id", "no-such-tag"}},
  };
  for (const Json& e : events) {
    // Each event is wrapped under "request". Every one of them, including the unknown tag, answers
    // {"success":true}.
    HostAnswer a = host.call("track_event", {{"request", e}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, Json::parse(R"({"success":true})"));
  }
  HostAnswer searches = host.call("get_recent_searches");
  ASSERT_TRUE(searches.ok) << searches.error;
  ASSERT_EQ(searches.value.size(), 1u);
  EXPECT_EQ(searches.value[0]["query"], "otters");
  // Neither search sent a mode field; the one recent entry reports a null mode.
  EXPECT_TRUE(searches.value[0]["mode"].is_null());

  HostAnswer dashboards = host.call("get_recent_dashboards", {{"request", {{"limit", 10}}}});
  ASSERT_TRUE(dashboards.ok) << dashboards.error;
  EXPECT_EQ(dashboards.value["types"], Json::parse(R"(["articles"])"));
  // The assigned tag is not in the library.
  HostAnswer tags = host.call("get_recent_assignments", {{"request", {{"type", "tag_assigned"}}}});
  ASSERT_TRUE(tags.ok) << tags.error;
  EXPECT_EQ(tags.value, Json::array());

  // An id made only of a tab counts as missing, giving the same error as a missing type or id.
  HostAnswer blank = host.call("track_event", {{"request", {{"type", "search"}, {"id", "\t"}}}});
  EXPECT_EQ(blank.error, "type and id are required");
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tavrenlok::testing
