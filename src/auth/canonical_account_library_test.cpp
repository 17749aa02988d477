// The account commands on a real library database: the cached user row,
// logout emptying every library table and the index under the sync lock,
// and a poisoned connection.
#include "auth/canonical_account_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "auth/account_status.h"
#include "auth/auth_test_support.h"
#include "auth/current_user.h"

namespace tavrenlok::auth {
namespace {

using testing::Harness;

// Each instance gets its own temporary directory, named by the process id and the object's
// address, so tests running side by side never share a database; the directory and everything in
// it are removed when the object is destroyed.
class LibraryFile {
 public:
  LibraryFile() {
    path_ = std::filesystem::temp_directory_path() /
            ("tavrenlok-accounts-" + std::to_string(::getpid()) + "-" +
             std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(path_);
  }
  ~LibraryFile() { std::filesystem::remove_all(path_); }

  // Each call opens a new database over the same directory, so rows written through an earlier one
  // are read back.
  std::unique_ptr<cloud_data::CanonicalDatabase> open() {
    auto db = cloud_data::open_canonical_database_in(path_.string());
    EXPECT_TRUE(db) << db.error().text();
    return std::move(*db);
  }

 private:
  std::filesystem::path path_;
};

// One row in every library table, then a reopen so that the index holds the
// records.
std::unique_ptr<cloud_data::CanonicalDatabase> seeded(LibraryFile& file) {
  {
    // This first database goes out of scope before the second open.
    auto db = file.open();
    auto conn = db->connection.lock();
    EXPECT_TRUE(conn);
    EXPECT_TRUE((*conn)->exec(R"sql(
      INSERT INTO canonical_entities(object,id,data,title) VALUES ('bookmarks','b1','{"_id":"b1","title":"One"}','One');
      INSERT INTO canonical_base_entities(object,id,data) VALUES ('bookmarks','b1','{"_id":"b1"}');
      INSERT INTO canonical_entities_staging(object,id,data,title,description,note,url) VALUES ('bookmarks','b2','{}','','','','');
      INSERT INTO canonical_fts(entity_id,object,title,description,note,url) VALUES ('b1','bookmarks','One','','','');
      INSERT INTO canonical_doc_ids(object,id) VALUES ('bookmarks','b1');
      INSERT INTO mutation_outbox(mutation_id,client_seq,operations,created_at,updated_at) VALUES ('m1',1,'[]',1,1);
      INSERT INTO read_mode_cache(id,created_at,updated_at) VALUES ('r1','t','t');
      INSERT INTO activity_log(id,data,event_type,event_id,timestamp,created_at,updated_at) VALUES ('a1','{}','view','b1',1,'t','t');
      INSERT INTO dashboard_bookmark_order(dashboard_id,bookmark_id,sort_order) VALUES ('d1','b1',1);
      INSERT INTO canonical_metadata(key,value) VALUES ('revision','7');
    )sql"));
  }
  return file.open();
}

// A failed count is reported by EXPECT_TRUE and then returned as -1, a value no real count takes.
int64_t rows(cloud_data::CanonicalDatabase& db, std::string_view table) {
  auto conn = db.connection.lock();
  EXPECT_TRUE(conn);
  auto n = sqlite::query_int(**conn, "SELECT COUNT(*) FROM " + std::string(table));
  EXPECT_TRUE(n);
  return n.value_or(-1);
}

TEST(CanonicalAccountLibrary, CachedUserRowIsCompactJsonAndReplaced) {
  LibraryFile file;
  auto db = file.open();
  CanonicalAccountLibrary library(*db);
  EXPECT_EQ(library.load_cached_user().value(), std::nullopt);
  // The second store replaces the row through ON CONFLICT rather than adding one, and the text is
  // kept exactly as given.
  ASSERT_TRUE(library.store_cached_user(R"({"_id":"u1"})"));
  ASSERT_TRUE(library.store_cached_user(R"({"_id":"u2","name":"Two"})"));
  EXPECT_EQ(library.load_cached_user().value(), json::Json::parse(R"({"_id":"u2","name":"Two"})"));
  auto conn = db->connection.lock();
  ASSERT_TRUE(conn);
  auto stored = sqlite::query_opt_text(**conn, "SELECT value FROM canonical_metadata WHERE key = ?1",
                                       "cached_user");
  EXPECT_EQ(stored.value(), std::optional<std::string>(R"({"_id":"u2","name":"Two"})"));
}

// Logout has to wait for the sync lock, and only then empty every table and the query index.
TEST(CanonicalAccountLibrary, LogoutEmptiesEveryTableAndTheIndexOnceSyncLetsGo) {
  LibraryFile file;
  auto db = seeded(file);
  ASSERT_GT(db->query_index.read().value()->document_count(), 0u);

  Harness h;
  ASSERT_TRUE(h.auth->save_session("tok"));
  CanonicalAccountLibrary library(*db);
  ASSERT_TRUE(library.store_cached_user(R"({"_id":"u1"})"));

  // A sync run holds the library: logout waits for it.
  auto sync = db->sync_lock.try_lock();
  // Holding the sync lock from the test plays the part of a running sync.
  ASSERT_TRUE(sync);
  auto done = std::async(std::launch::async, [&] { return h.run(logout(*h.auth, library)); });
  while (db->sync_lock.waiter_count() == 0) std::this_thread::yield();
  // Nothing has been deleted yet: the outbox row seeded above is still there.
  EXPECT_EQ(rows(*db, "mutation_outbox"), 1);
  sync->unlock();
  auto r = done.get();
  ASSERT_TRUE(r) << r.error().text();

  // The stream adds the table's name to any failing count.
  for (std::string_view table : kLibraryTables) EXPECT_EQ(rows(*db, table), 0) << table;
  EXPECT_EQ(db->query_index.read().value()->document_count(), 0u);
  EXPECT_EQ(h.history_clears, 1);
  EXPECT_FALSE(h.store.session());
  EXPECT_EQ(get_auth_status(*h.auth, library)->text, R"({"state":"unauthenticated","user":null})");
  // The schema stays: the library is usable at once.
  EXPECT_TRUE(library.store_cached_user("null"));
}

TEST(CanonicalAccountLibrary, APoisonedConnectionStopsTheClearingButNotTheSignOut) {
  LibraryFile file;
  auto db = seeded(file);
  // The connection guard is destroyed while an exception unwinds out of its scope, which leaves
  // the connection lock poisoned for the logout below.
  try {
    auto conn = db->connection.lock();
    throw std::runtime_error("a task failed");
  } catch (const std::runtime_error&) {
  }
  Harness h;
  ASSERT_TRUE(h.auth->save_session("tok"));
  CanonicalAccountLibrary library(*db);
  auto r = h.run(logout(*h.auth, library));
  // Clearing fails at the connection lock, yet the session and the undo history are gone: logout
  // drops the session before clearing, and clear_local_library clears the history whatever the
  // library returns.
  EXPECT_EQ(r.error().text(), kPoisonedLockText);
  EXPECT_FALSE(h.store.session());
  EXPECT_EQ(h.history_clears, 1);
  // The sync lock was given back.
  EXPECT_TRUE(db->sync_lock.try_lock());
}

}  // namespace
}  // namespace tavrenlok::auth
