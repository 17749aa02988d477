// Answered changes survive a crash while another process reads the same
// databases: the host writes the library and the history database, a second
// process (this test) opens and closes both between the writes, and the host
// is killed with SIGKILL. Every change the host answered must be there on the
// next start and both databases must pass the integrity check.
//
// The number of kill rounds is 3 by default; TAVRENLOK_KILL_ROUNDS sets
// another (the test prints rounds, answered changes and losses).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "common/sqlite.h"
#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

using json::Json;

int kill_rounds() {
  const char* v = std::getenv("TAVRENLOK_KILL_ROUNDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 3;
}

class CrashSafety : public ::testing::Test {
 protected:
  std::string data_folder() const { return home_.path() + "/data/" TAVRENLOK_IDENTIFIER; }
  std::string library_path() const { return data_folder() + "/accounts/local/canonical.sqlite3"; }
  std::string history_path() const { return data_folder() + "/tavrenlok-v3.sqlite3"; }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path()},
            {"XDG_DATA_HOME", home_.path() + "/data"},
            {"XDG_CONFIG_HOME", home_.path() + "/config"}};
  }

  // What a backup tool or the sqlite3 shell does: open (read-write, as they
  // do), read, close. The close is the dangerous part when the writer holds
  // no lock: the last connection checkpoints and deletes the write-ahead log.
  void outside_read(const std::string& path) {
    auto db = sqlite::Database::open(path);
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(db->set_busy_timeout(3000));
    auto n = sqlite::query_int(*db, "SELECT count(*) FROM sqlite_master");
    ASSERT_TRUE(n) << n.error().text();
  }

  static std::string integrity(const std::string& path) {
    auto db = sqlite::Database::open_read_only(path);
    if (!db) return db.error().text();
    auto st = db->prepare("PRAGMA integrity_check");
    if (!st) return st.error().text();
    auto row = st->step();
    if (!row) return row.error().text();
    return *row ? std::string(st->column_text_view(0)) : std::string("no answer");
  }

  static std::optional<std::string> stored_title(sqlite::Database& db, const std::string& id) {
    auto st = db.prepare(
        "SELECT json_extract(data, '$.title') FROM canonical_entities "
        "WHERE object = 'bookmarks' AND id = ?1");
    if (!st) return std::nullopt;
    st->bind(1, id);
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return std::string(st->column_text_view(0));
  }

  static std::optional<int64_t> stored_pinned(sqlite::Database& db, int64_t id) {
    auto st = db.prepare("SELECT pinned FROM clipboard_items WHERE id = ?1");
    if (!st) return std::nullopt;
    st->bind(1, id);
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return st->column_int(0);
  }

  TempDir home_;
};

TEST_F(CrashSafety, AnsweredChangesSurviveAnOutsideReaderAndAKill) {
  const int rounds = kill_rounds();
  constexpr int kPerRound = 8;
  std::map<std::string, std::string> titles;  // answered library state
  std::map<int64_t, int64_t> pinned;          // answered history state
  int answered = 0;

  // A few clipboard entries to pin and unpin, written from outside.
  {
    HostProcess host(HEADLESS_HOST_PATH, env());
    ASSERT_TRUE(host.call("get_stats").ok);
    auto db = sqlite::Database::open(history_path());
    ASSERT_TRUE(db && db->set_busy_timeout(3000));
    for (int i = 1; i <= 4; ++i) {
      ASSERT_TRUE(db->exec("INSERT INTO clipboard_items(id, content, content_hash, created_at, pinned) "
                           "VALUES (" + std::to_string(i) + ", 'c" + std::to_string(i) + "', 'h" +
                           std::to_string(i) + "', 1, 0)"));
      pinned[i] = 0;
    }
    EXPECT_EQ(host.finish(), 0);
  }

  for (int round = 0; round < rounds; ++round) {
    HostProcess host(HEADLESS_HOST_PATH, env());
    ASSERT_TRUE(host.call("get_stats").ok) << "round " << round << ": the program did not start";
    for (int i = 0; i < kPerRound; ++i) {
      std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
      HostAnswer created = host.call(
          "mutate", {{"request", {{"object", "bookmarks"}, {"operation", "create"},
                                  {"data", {{"_id", id}, {"title", "made " + id}, {"objectType", "note"}}}}}});
      ASSERT_TRUE(created.ok) << created.error;
      titles[id] = "made " + id;
      ++answered;
      outside_read(library_path());
      outside_read(history_path());
      // An edit of a record made in an earlier round (or this one).
      std::string earlier = titles.begin()->first;
      if (round > 0) earlier = "r" + std::to_string(round - 1) + "-" + std::to_string(i);
      HostAnswer edited = host.call(
          "mutate", {{"request", {{"object", "bookmarks"}, {"operation", "update"},
                                  {"data", {{"_id", earlier}, {"title", "edited " + id}}}}}});
      // An earlier change that was lost shows here first; the count below
      // reports it.
      EXPECT_TRUE(edited.ok) << edited.error;
      if (edited.ok) {
        titles[earlier] = "edited " + id;
        ++answered;
      }
      int64_t clip = 1 + (i % 4);
      int64_t pin = pinned[clip] ? 0 : 1;
      HostAnswer pinned_answer = host.call("set_clipboard_pinned", {{"id", clip}, {"pinned", pin == 1}});
      ASSERT_TRUE(pinned_answer.ok) << pinned_answer.error;
      pinned[clip] = pin;
      ++answered;
    }
    host.kill();

    EXPECT_EQ(integrity(library_path()), "ok") << "round " << round;
    EXPECT_EQ(integrity(history_path()), "ok") << "round " << round;
  }

  int lost = 0;
  auto library = sqlite::Database::open_read_only(library_path());
  ASSERT_TRUE(library);
  for (const auto& [id, title] : titles) {
    auto stored = stored_title(*library, id);
    EXPECT_EQ(stored, std::optional<std::string>(title)) << id;
    if (stored != title) ++lost;
  }
  auto history = sqlite::Database::open_read_only(history_path());
  ASSERT_TRUE(history);
  for (const auto& [id, pin] : pinned) {
    auto stored = stored_pinned(*history, id);
    EXPECT_EQ(stored, std::optional<int64_t>(pin)) << "clipboard item " << id;
    if (stored != pin) ++lost;
  }
  std::cout << "kill rounds: " << rounds << ", answered changes: " << answered
            << ", lost: " << lost << "\n";
  EXPECT_EQ(lost, 0);

  // The program opens what the crashes left.
  HostProcess host(HEADLESS_HOST_PATH, env());
  ASSERT_TRUE(host.call("get_stats").ok);
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tavrenlok::testing
