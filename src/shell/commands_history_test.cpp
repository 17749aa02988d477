// The local history's rows of the command table, driven through the
// dispatcher: state and argument names, optional requests, and the
// activity commands on a real library database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "cloud_data/canonical_database.h"
#include "platform/memory/memory_platform.h"
#include "shell/command_groups.h"
#include "shell/test_answer.h"

namespace tavrenlok::shell {
namespace {

using test_support::Answer;

// Each test opens a real library database in its own temporary directory and dispatches through a
// table that holds only the history group.
class HistoryCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id and the test name, so concurrent runs and separate
    // tests never share a database. remove_all clears anything a crashed earlier run left behind.
    dir_ = std::filesystem::temp_directory_path() /
           ("tav-shell-history-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    auto db = cloud_data::open_canonical_database_in(dir_.string());
    // An ASSERT in SetUp stops the test when the database cannot be opened, with the open error as
    // the message.
    ASSERT_TRUE(db) << db.error().text();
    library_ = std::shared_ptr<cloud_data::CanonicalDatabase>(std::move(*db));
    CommandTable table;
    // The tracking and recent-list commands work on the library only.
    add_history_commands(table, {nullptr, nullptr, library_});
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table), plat_.view());
  }
  // The dispatcher is released first, and then the directory is removed.
  void TearDown() override {
    dispatcher_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The reply callback fulfils a promise and call blocks on its future, so each call returns only
  // after the dispatcher has replied. A success carries the reply text and a failure carries the
  // error text. Every call comes from the window "main".
  Answer call(const std::string& name, const std::string& args) {
    std::promise<Answer> p;
    auto fut = p.get_future();
    auto inv = make_json_invocation(name, args, "main", [&p](const Reply& r) {
      p.set_value(r ? Answer{true, r->text} : Answer{false, r.error().text()});
    });
    EXPECT_TRUE(inv) << args;
    dispatcher_->handle(std::move(*inv));
    return fut.get();
  }

  std::filesystem::path dir_;
  std::shared_ptr<cloud_data::CanonicalDatabase> library_;
  platform::memory::MemoryPlatform plat_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Two searches are tracked, and the second has only a type and an id. The list comes back newest
// first, so entry 0 is "seals", and the first search's context "all" is reported as its mode. A
// limit of 0 still yields one entry.
TEST_F(HistoryCommandsTest, TrackedSearchesComeBackAsRecentSearches) {
  EXPECT_EQ(call("track_event", R"({"request":{"type":"search","id":"otters","name":"otters","context":"all"}})").text,
            R"({"success":true})");
  EXPECT_EQ(call("track_event", R"({"request":{"type":"search","id":"seals"}})").text,
            R"({"success":true})");
  const Answer all = call("get_recent_searches", "{}");
  ASSERT_TRUE(all.ok) << all.text;
  auto list = json::parse(all.text);
  ASSERT_TRUE(list && list->size() == 2u) << all.text;
  EXPECT_EQ((*list)[0]["query"], "seals");
  EXPECT_EQ((*list)[1]["mode"], "all");
  EXPECT_EQ(call("get_recent_searches", R"({"request":null})").text, all.text);
  auto one = json::parse(call("get_recent_searches", R"({"request":{"limit":0}})").text);
  EXPECT_EQ(one->size(), 1u);

  // Nothing but searches was tracked, so each of the six dashboard lists is empty and no
  // assignment is found.
  EXPECT_EQ(call("get_recent_dashboards", "{}").text,
            R"({"collections":[],"tags":[],"types":[],"bookmarks":[],"notes":[],"items":[]})");
  EXPECT_EQ(call("get_recent_assignments", R"({"request":{"type":"tag_assigned"}})").text, "[]");
}

// Every malformed call must fail with exactly its expected text. The final row count shows that
// none of them wrote to activity_log, including the blank-type event that passes decoding and is
// refused by the module.
TEST_F(HistoryCommandsTest, MalformedRequestsAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* want;
  };
  // The two limits just outside u32, -1 and 4294967296 (one above 4294967295), are refused by
  // decoding. "Tag_Assigned" is refused because the type check is case-sensitive.
  const Case cases[] = {
      {"track_event", "{}", "command track_event missing required key request"},
      {"track_event", R"({"request":"search"})",
       "invalid args `request` for command `track_event`: invalid type: string \"search\", expected struct TrackEventRequest"},
      {"track_event", R"({"request":["search","x"]})",
       "invalid args `request` for command `track_event`: invalid type: sequence, expected struct TrackEventRequest"},
      {"track_event", R"({"request":{"type":" ","id":"x"}})", "type and id are required"},
      {"get_recent_searches", R"({"request":{"limit":-1}})",
       "invalid args `request` for command `get_recent_searches`: invalid value: integer `-1`, expected u32"},
      {"get_recent_dashboards", R"({"request":7})",
       "invalid args `request` for command `get_recent_dashboards`: invalid type: integer `7`, expected struct RecentLimitRequest"},
      {"get_recent_assignments", "{}", "command get_recent_assignments missing required key request"},
      {"get_recent_assignments", R"({"request":{"type":"tag_assigned","limit":4294967296}})",
       "invalid args `request` for command `get_recent_assignments`: invalid value: integer `4294967296`, expected u32"},
      {"get_recent_assignments", R"({"request":{"type":"Tag_Assigned"}})",
       "type must be tag_assigned or collection_assigned"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.text, c.want) << c.command << " " << c.args;
  }
  // The count is read through the library's own locked connection, the same one the commands wrote
  // through.
  auto conn = library_->connection.lock();
  EXPECT_EQ(*sqlite::query_int(**conn, "SELECT COUNT(*) FROM activity_log"), 0);
}

}  // namespace
}  // namespace tavrenlok::shell
