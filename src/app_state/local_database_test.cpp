/*
 * Exercises the history database against a real file in a private folder made fresh for each test.
 * The fixture opens the connection and applies the schema. The tests then check that the triggers
 * keep both full-text tables in step, that constraints and a repeated schema run behave, that the
 * connection settings hold, that opening fails on bad paths, and that a second writer waits out a
 * lock. Small checks of the pending route slot, the hub status, the state registry and the private
 * file helpers follow.
 */
#include "app_state/local_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app_state/shell_state.h"
#include "app_state/state_registry.h"
#include "common/files.h"

namespace tavrenlok {
namespace {

class LocalDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id and the test's name, so concurrent runs and tests
    // never share a file. Removing it first drops leftovers from an earlier run.
    dir = std::filesystem::temp_directory_path() /
          ("tav-local-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(files::ensure_private_directory(dir.string()));
    path = (dir / std::string(kLocalDatabaseFileName)).string();
    auto db = open_local_database(path);
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(apply_local_schema(*db));
    conn = std::move(*db);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // On a failed query this records a failure and returns -1, which also fails the caller's
  // comparison.
  int64_t count(const std::string& sql) {
    auto r = sqlite::query_int(conn, sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().text());
    return r ? *r : -1;
  }

  std::filesystem::path dir;
  std::string path;
  sqlite::Database conn;
};

TEST_F(LocalDatabaseTest, ClipboardTriggersKeepFullTextInStep) {
  ASSERT_TRUE(conn.exec("INSERT INTO clipboard_items(content, content_hash, created_at) "
                        "VALUES ('alpha beta', 'h1', 1), ('gamma', 'h2', 2)"));
  EXPECT_EQ(count("SELECT count(*) FROM clipboard_fts WHERE clipboard_fts MATCH 'alpha'"), 1);

  // Changing only pinned or copy_count leaves the full-text row alone.
  ASSERT_TRUE(conn.exec("UPDATE clipboard_items SET pinned = 1, copy_count = 3 WHERE content_hash='h1'"));
  EXPECT_EQ(count("SELECT count(*) FROM clipboard_fts WHERE clipboard_fts MATCH 'alpha'"), 1);

  // A content update first deletes the old index row, then inserts the new one.
  ASSERT_TRUE(conn.exec("UPDATE clipboard_items SET content = 'delta' WHERE content_hash='h1'"));
  EXPECT_EQ(count("SELECT count(*) FROM clipboard_fts WHERE clipboard_fts MATCH 'alpha'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM clipboard_fts WHERE clipboard_fts MATCH 'delta'"), 1);

  ASSERT_TRUE(conn.exec("DELETE FROM clipboard_items WHERE content_hash='h1'"));
  EXPECT_EQ(count("SELECT count(*) FROM clipboard_fts WHERE clipboard_fts MATCH 'delta'"), 0);
  // The index stays consistent with its content table.
  EXPECT_TRUE(conn.exec("INSERT INTO clipboard_fts(clipboard_fts, rank) VALUES('integrity-check', 1)"));
}

TEST_F(LocalDatabaseTest, BookmarkTriggersFollowEveryColumn) {
  ASSERT_TRUE(conn.exec("INSERT INTO bookmarks(id, title, url, folder, source, imported_at) "
                        "VALUES ('b1', 'Rust book', 'https://a.example', 'dev', 'Chrome', 1)"));
  EXPECT_EQ(count("SELECT count(*) FROM bookmarks_fts WHERE bookmarks_fts MATCH 'rust'"), 1);
  ASSERT_TRUE(conn.exec("UPDATE bookmarks SET folder = 'reading' WHERE id = 'b1'"));
  // The 'folder:' prefix limits the match to the folder column, so the old folder must be gone
  // from the index.
  EXPECT_EQ(count("SELECT count(*) FROM bookmarks_fts WHERE bookmarks_fts MATCH 'folder:dev'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM bookmarks_fts WHERE bookmarks_fts MATCH 'folder:reading'"), 1);
  // A delete without WHERE fires the delete trigger once for each row.
  ASSERT_TRUE(conn.exec("DELETE FROM bookmarks"));
  EXPECT_EQ(count("SELECT count(*) FROM bookmarks_fts WHERE bookmarks_fts MATCH 'rust'"), 0);
  EXPECT_TRUE(conn.exec("INSERT INTO bookmarks_fts(bookmarks_fts, rank) VALUES('integrity-check', 1)"));
}

TEST_F(LocalDatabaseTest, ConstraintsAndRepeatedSchemaRuns) {
  EXPECT_TRUE(apply_local_schema(conn)) << "running the batch twice changes nothing";
  ASSERT_TRUE(conn.exec("INSERT INTO clipboard_items(content, content_hash, created_at) VALUES ('a','h',1)"));
  auto dup = conn.exec("INSERT INTO clipboard_items(content, content_hash, created_at) VALUES ('a','h',2)");
  // content_hash is UNIQUE, so the same hash a second time is refused.
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().text().find("UNIQUE"), std::string::npos);
  // The CHECK allows pinned only as 0 or 1.
  EXPECT_FALSE(conn.exec("UPDATE clipboard_items SET pinned = 2"));
}

TEST_F(LocalDatabaseTest, ConnectionSettings) {
  auto mode = conn.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode);
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(mode->column_text(0), "wal");
  EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count("PRAGMA cache_size"), -16000);
  // synchronous NORMAL reads back as 1.
  EXPECT_EQ(count("PRAGMA synchronous"), 1);
  // Pins the exact length of the settings batch, so any change to its text shows up here.
  EXPECT_EQ(local_connection_settings_sql().size(), 163u);
}

TEST_F(LocalDatabaseTest, OpeningFailsWhereTheFolderIsMissing) {
  // SQLITE_OPEN_CREATE creates the file but not missing folders. A path with an embedded NUL byte
  // is refused too.
  EXPECT_FALSE(open_local_database((dir / "missing" / "x.sqlite3").string()));
  EXPECT_FALSE(open_local_database(std::string("a\0b", 3)));
}

TEST_F(LocalDatabaseTest, SecondWriterWaitsWithinTheBusyTimeout) {
  auto other = open_local_database(path);
  ASSERT_TRUE(other);
  // BEGIN IMMEDIATE takes the write lock at once. The other connection's insert blocks, retries
  // within its 3000 ms busy timeout, and succeeds once the commit lands after 300 ms, leaving 2
  // rows.
  ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(conn.exec("INSERT INTO clipboard_items(content, content_hash, created_at) VALUES ('a','h1',1)"));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(conn.exec("COMMIT"));
  });
  auto s = other->exec("INSERT INTO clipboard_items(content, content_hash, created_at) VALUES ('b','h2',2)");
  releaser.join();
  EXPECT_TRUE(s) << (s ? "" : s.error().text());
  EXPECT_EQ(count("SELECT count(*) FROM clipboard_items"), 2);
}

TEST(ShellState, PendingSlotsGiveTheirValueOnce) {
  PendingAppRoute route;
  ASSERT_TRUE(route.store("/a"));
  // A later store replaces the earlier one, and a take empties the slot.
  ASSERT_TRUE(route.store("/b"));
  EXPECT_EQ(route.take().value(), std::optional<std::string>("/b"));
  EXPECT_EQ(route.take().value(), std::nullopt);
}

TEST(ShellState, HubStatusAboveTwoReadsDisconnected) {
  WebSocketHub hub;
  // Of the values tried, only 2 reads as connected: 0, 3 and 200 all read as disconnected.
  for (uint8_t v : {0, 3, 200}) {
    hub.status = v;
    EXPECT_EQ(hub.read_status(), HubStatus::Disconnected);
  }
  hub.status = 2;
  EXPECT_EQ(hub.read_status(), HubStatus::Connected);
}

TEST(StateRegistry, FirstRegistrationStays) {
  StateRegistry reg;
  auto first = std::make_shared<ClipboardControl>();
  auto second = std::make_shared<ClipboardControl>();
  EXPECT_TRUE(reg.register_value(first));
  EXPECT_FALSE(reg.register_value(second));
  EXPECT_EQ(reg.get<ClipboardControl>(), first);
  // Only the test still holds the refused value, so the registry kept no copy.
  EXPECT_EQ(second.use_count(), 1) << "the refused value is released";
  EXPECT_EQ(reg.try_get<AppLifecycle>(), nullptr);
  // The flag is shared with whoever holds the second reference.
  auto flag = first->enabled;
  flag->store(false);
  EXPECT_FALSE(reg.get<ClipboardControl>()->enabled->load());
}

TEST(Files, PrivateFoldersAndFiles) {
  auto base = std::filesystem::temp_directory_path() / ("tav-files-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::string nested = (base / "a" / "b").string();
  // Missing parents are created along the way, and the leaf folder ends up with mode 0700.
  ASSERT_TRUE(files::ensure_private_directory(nested));
  struct stat st{};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string f = nested + "/x.sqlite3";
  // The database file is created with mode 0600.
  ASSERT_TRUE(files::ensure_private_database_file(f));
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace tavrenlok
