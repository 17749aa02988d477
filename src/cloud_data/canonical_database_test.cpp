// Opening the library database: schema, migrations, private files, the
// metadata readers, the record and cached-user readers, and the index the
// open builds.
#include "cloud_data/canonical_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>


#include "support/library_generator.h"
#include "cloud_data/connection_extras.h"
#include "cloud_data/index_bootstrap.h"
#include "cloud_data/launcher_search.h"
#include "cloud_data/read_commands.h"
#include "cloud_data/metadata.h"
#include "cloud_data/test_library.h"
#include "query_engine/projection.h"

namespace tavrenlok::cloud_data {
namespace {

using testing::count;
using testing::exec;
using testing::put_live;
using testing::TempLibrary;

// Decimal text with exactly three digits after the point.
bool three_decimals(const std::string& s) {
  size_t dot = s.find('.');
  if (dot == std::string::npos || dot == 0 || s.size() - dot - 1 != 3) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::string metadata(sqlite::Database& db, const std::string& key) {
  auto v = read_metadata_text(db, key);
  return v && *v ? **v : "none";
}

TEST(CanonicalDatabaseTest, OpenCreatesPrivateFoldersFilesAndTheSchema) {
  TempLibrary lib;
  auto db = lib.open();
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(mode_of((lib.folder() / "accounts").string()), 0700u);
  EXPECT_EQ(mode_of((lib.folder() / "accounts" / "local").string()), 0700u);
  EXPECT_EQ(mode_of(lib.path()), 0600u);
  EXPECT_EQ(mode_of(lib.path() + "-wal"), 0600u);

  auto conn = (*db)->connection.lock();
  ASSERT_TRUE(conn);
  auto st = (*conn)->prepare(
      "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'canonical_fts_%' "
      "ORDER BY name");
  std::vector<std::string> names;
  while (*st->step()) names.push_back(st->column_text(0));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "activity_log", "canonical_base_entities", "canonical_doc_ids", "canonical_entities",
                       "canonical_entities_staging", "canonical_fts", "canonical_metadata",
                       "dashboard_bookmark_order", "idx_activity_log_type_time", "idx_canonical_object_title",
                       "idx_mutation_outbox_sequence", "mutation_outbox",
                       "read_mode_cache"}));
  EXPECT_TRUE(three_decimals(metadata(**conn, "database_ready_ms"))) << metadata(**conn, "database_ready_ms");
  EXPECT_TRUE(three_decimals(metadata(**conn, "p0_bootstrap_ms")));
  EXPECT_EQ(metadata(**conn, "p0_document_count"), "0");
  auto mode = (*conn)->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(mode->column_text(0), "wal");
}

TEST(CanonicalDatabaseTest, ReopeningChangesNothing) {
  TempLibrary lib;
  {
    auto conn = lib.connect();
    put_live(conn, "bookmarks", "b1", R"({"title":"x"})");
    put_live(conn, "tags", "t1", R"({"name":"n"})");
  }
  std::string schema_before;
  std::vector<int64_t> ids_before;
  auto read_state = [&](sqlite::Database& c, std::string& schema, std::vector<int64_t>& ids) {
    auto st = c.prepare("SELECT group_concat(sql, ';') FROM sqlite_master");
    ASSERT_TRUE(*st->step());
    schema = st->column_text(0);
    auto d = c.prepare("SELECT doc_id FROM canonical_doc_ids ORDER BY object, id");
    ids.clear();
    while (*d->step()) ids.push_back(d->column_int(0));
  };
  for (int round = 0; round < 2; ++round) {
    auto db = lib.open();
    ASSERT_TRUE(db) << db.error().text();
    auto conn = (*db)->connection.lock();
    std::string schema;
    std::vector<int64_t> ids;
    read_state(**conn, schema, ids);
    EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_entities"), 2);
    EXPECT_EQ(ids.size(), 2u);
    if (round == 0) {
      schema_before = schema;
      ids_before = ids;
    } else {
      EXPECT_EQ(schema, schema_before);
      EXPECT_EQ(ids, ids_before);
    }
  }
}

TEST(CanonicalDatabaseTest, ConfirmedCopyIsSeededOnlyWhenItIsCreated) {
  TempLibrary lib;
  {
    // A database from before the confirmed copy existed.
    auto conn = lib.connect(false);
    exec(conn,
         "CREATE TABLE canonical_entities (object TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL, "
         "title TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', note TEXT NOT NULL "
         "DEFAULT '', url TEXT NOT NULL DEFAULT '', PRIMARY KEY (object, id))");
    put_live(conn, "bookmarks", "b1", "{}", "one");
    put_live(conn, "bookmarks", "b2", "{}", "two");
  }
  {
    auto db = lib.open();
    ASSERT_TRUE(db) << db.error().text();
    auto conn = (*db)->connection.lock();
    EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_base_entities WHERE title IN ('one','two')"), 2);
    // A record created locally and not yet confirmed, and a confirmed row
    // a refused change removed.
    put_live(**conn, "bookmarks", "local", "{}");
    exec(**conn, "DELETE FROM canonical_base_entities WHERE id = 'b2'");
  }
  auto db = lib.open();
  ASSERT_TRUE(db);
  auto conn = (*db)->connection.lock();
  EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_base_entities WHERE id IN ('local','b2')"), 0);
}

TEST(CanonicalDatabaseTest, SyncCursorMigration) {
  struct Case {
    const char* head;
    const char* cursor;
    const char* expected;
  } cases[] = {{"42", nullptr, "42"}, {"42", "7", "7"}, {nullptr, nullptr, "none"}, {nullptr, "3", "3"}};
  for (const Case& c : cases) {
    TempLibrary lib;
    {
      auto conn = lib.connect();
      if (c.head) {
        ASSERT_TRUE(write_metadata(conn, "sync_head_sequence", c.head));
      }
      if (c.cursor) {
        ASSERT_TRUE(write_metadata(conn, "last_applied_sync_id", c.cursor));
      }
    }
    auto db = lib.open();
    ASSERT_TRUE(db);
    auto conn = (*db)->connection.lock();
    EXPECT_EQ(metadata(**conn, "last_applied_sync_id"), c.expected);
    EXPECT_EQ(metadata(**conn, "sync_head_sequence"), c.head ? c.head : "none");
  }
}

TEST(CanonicalDatabaseTest, OldFullTextTableIsMadeAnewAndRebuilt) {
  TempLibrary lib;
  {
    // A library whose full-text table predates the prefix indexes.
    auto conn = lib.connect();
    exec(conn, "DROP TABLE canonical_fts");
    exec(conn,
         "CREATE VIRTUAL TABLE canonical_fts USING fts5(entity_id UNINDEXED, object UNINDEXED, "
         "title, description, note, url, tokenize='unicode61 remove_diacritics 2')");
    put_live(conn, "bookmarks", "b1", "{}", "gardening");
    exec(conn, "INSERT INTO canonical_fts(entity_id,object,title,description,note,url) "
               "VALUES ('b1','bookmarks','gardening','','','')");
    ASSERT_TRUE(write_metadata(conn, "fts_dirty", "0"));
  }
  auto full_text_sql = [](sqlite::Database& c) {
    auto st = c.prepare("SELECT sql FROM sqlite_master WHERE name = 'canonical_fts'");
    EXPECT_TRUE(*st->step());
    return st->column_text(0);
  };
  auto ids = [](CanonicalDatabase& db, const char* text) {
    std::vector<std::string> out;
    for (const Json& e : Json::parse(search_library(db, SearchLibraryRequest{text, 40})->text))
      out.push_back(e["id"]);
    return out;
  };
  {
    auto db = lib.open();
    ASSERT_TRUE(db) << db.error().text();
    {
      auto conn = (*db)->connection.lock();
      EXPECT_NE(full_text_sql(**conn).find("prefix='1 2'"), std::string::npos);
      EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_fts"), 0);
      EXPECT_EQ(metadata(**conn, "fts_dirty"), "1");
    }
    // Searches scan rows meanwhile, and the deferred rebuild refills it.
    EXPECT_EQ(ids(**db, "g"), std::vector<std::string>{"b1"});
    ASSERT_TRUE(rebuild_search_index(**db));
    auto conn = (*db)->connection.lock();
    EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_fts WHERE canonical_fts MATCH 'g*'"), 1);
    EXPECT_EQ(metadata(**conn, "fts_dirty"), "0");
  }
  // The new form is left alone at the next open; a new library is not dirty.
  auto db = lib.open();
  ASSERT_TRUE(db);
  EXPECT_EQ(ids(**db, "g"), std::vector<std::string>{"b1"});
  auto conn = (*db)->connection.lock();
  EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_fts"), 1);
  EXPECT_EQ(metadata(**conn, "fts_dirty"), "0");
  TempLibrary fresh;
  auto fresh_db = fresh.open();
  ASSERT_TRUE(fresh_db);
  EXPECT_EQ(metadata(**(*fresh_db)->connection.lock(), "fts_dirty"), "none");
}

TEST(CanonicalDatabaseTest, OldStagingTableIsMadeAnewInTheConfirmedShape) {
  TempLibrary lib;
  auto shape = [](sqlite::Database& c, const char* table) {
    auto st = c.prepare(std::string("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                                    "ifnull(dflt_value, '-') || ' ' || pk, ', ') FROM pragma_table_info('") +
                        table + "')");
    EXPECT_TRUE(*st->step());
    return st->column_text(0);
  };
  {
    // A library whose staging table is an unkeyed copy of the live columns
    // with a unique index beside it, holding a row a download left.
    auto conn = lib.connect();
    exec(conn, "DROP TABLE canonical_entities_staging");
    exec(conn, "CREATE TABLE canonical_entities_staging AS SELECT * FROM canonical_entities WHERE 0");
    exec(conn, "CREATE UNIQUE INDEX idx_canonical_staging_identity ON canonical_entities_staging(object, id)");
    exec(conn, "INSERT INTO canonical_entities_staging VALUES ('tags','t1','{}','','','','')");
  }
  for (int round = 0; round < 2; ++round) {
    auto db = lib.open();
    ASSERT_TRUE(db) << db.error().text();
    auto conn = (*db)->connection.lock();
    EXPECT_EQ(shape(**conn, "canonical_entities_staging"), shape(**conn, "canonical_base_entities"));
    EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_canonical_staging_identity'"),
              0);
    // The old form's row is gone; the new form is left alone at the next open.
    EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_entities_staging"), round);
    exec(**conn, "INSERT OR IGNORE INTO canonical_entities_staging(object,id,data) VALUES ('tags','t2','{}')");
  }
}

// Commits no longer copy the log into the file themselves (their threshold
// is the far-off backstop); the background connection does it soon after.
TEST(CanonicalDatabaseTest, LogIsCheckpointedOffTheChangePath) {
  TempLibrary lib;
  auto db = lib.open();
  ASSERT_TRUE(db) << db.error().text();
  const WalCheckpointer* checkpointer = nullptr;
  {
    auto conn = (*db)->connection.lock();
    checkpointer = (*connection_extras(**conn))->wal_checkpointer.get();
    ASSERT_NE(checkpointer, nullptr);
    EXPECT_EQ(count(**conn, "PRAGMA wal_autocheckpoint"), kBackstopCheckpointPages);
    for (int i = 0; i < 50; ++i) put_live(**conn, "bookmarks", "b" + std::to_string(i), "{}");
  }
  // Waits for the worker, bounded; nothing here is timed.
  for (int i = 0; i < 400 && checkpointer->completed() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_GT(checkpointer->completed(), 0u);
  auto other = lib.connect(false);
  EXPECT_EQ(count(other, "SELECT COUNT(*) FROM canonical_entities"), 50);
}

// Each column's name, declared type, NOT NULL and key position, in order.
std::vector<std::string> columns_of(sqlite::Database& db, const char* table) {
  std::vector<std::string> out;
  auto st = db.prepare(
      "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || pk FROM pragma_table_info(?1)");
  EXPECT_TRUE(st);
  if (!st) return out;
  st->bind(1, table);
  while (true) {
    auto row = st->step();
    EXPECT_TRUE(row);
    if (!row || !*row) break;
    out.push_back(st->column_text(0));
  }
  return out;
}

TEST(CanonicalDatabaseTest, TablesBehaveAsDeclared) {
  TempLibrary lib;
  auto conn = lib.connect();
  // Promotion copies the confirmed table into the live one by position.
  EXPECT_FALSE(columns_of(conn, "canonical_entities").empty());
  EXPECT_EQ(columns_of(conn, "canonical_entities"), columns_of(conn, "canonical_base_entities"));
  // Doc ids are never handed out twice.
  exec(conn, "INSERT INTO canonical_doc_ids(object,id) VALUES ('a','1'),('a','2')");
  exec(conn, "DELETE FROM canonical_doc_ids WHERE id = '2'");
  exec(conn, "INSERT INTO canonical_doc_ids(object,id) VALUES ('a','2')");
  EXPECT_EQ(count(conn, "SELECT doc_id FROM canonical_doc_ids WHERE id = '2'"), 3);
  // Staging the same record twice keeps the later row.
  exec(conn, "INSERT OR REPLACE INTO canonical_entities_staging VALUES ('b','1','{}','old','','','')");
  exec(conn, "INSERT OR REPLACE INTO canonical_entities_staging VALUES ('b','1','{}','new','','','')");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM canonical_entities_staging WHERE title = 'new'"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM canonical_entities_staging"), 1);
  // The full-text table folds diacritics.
  exec(conn, "INSERT INTO canonical_fts(entity_id,object,title,description,note,url) "
             "VALUES ('b1','bookmarks','Café Zürich','','','')");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM canonical_fts WHERE canonical_fts MATCH 'cafe zurich'"), 1);
}

TEST(MetadataTest, Readers) {
  struct Case {
    const char* text;
    std::optional<int64_t> as_int;
    std::optional<double> as_float;
  } cases[] = {
      {"+5", 5, 5.0},
      {"-0", 0, -0.0},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"5.0", std::nullopt, 5.0},
      {"9223372036854775807", INT64_MAX, 9223372036854775807.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
      {"-9223372036854775808", INT64_MIN, -9223372036854775808.0},
      {"1e3", std::nullopt, 1000.0},
      {"12.5", std::nullopt, 12.5},
      {".5", std::nullopt, 0.5},
      {"1.", std::nullopt, 1.0},
      {"1e", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"nan(1)", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
  };
  TempLibrary lib;
  auto conn = lib.connect();
  for (const Case& c : cases) {
    ASSERT_TRUE(write_metadata(conn, "k", c.text));
    EXPECT_EQ(*read_metadata_int(conn, "k"), c.as_int) << c.text;
    EXPECT_EQ(*read_metadata_float(conn, "k"), c.as_float) << c.text;
    EXPECT_EQ(*read_metadata_int_or_zero(conn, "k"), c.as_int.value_or(0)) << c.text;
  }
  for (const char* special : {"inf", "-Infinity", "NaN"}) {
    ASSERT_TRUE(write_metadata(conn, "k", special));
    auto f = *read_metadata_float(conn, "k");
    ASSERT_TRUE(f.has_value()) << special;
    EXPECT_FALSE(std::isfinite(*f)) << special;
  }
  EXPECT_EQ(*read_metadata_int(conn, "missing"), std::nullopt);
  EXPECT_EQ(*read_metadata_int_or_zero(conn, "missing"), 0);
}

TEST(CanonicalDatabaseTest, InvalidRecordDataFailsTheOpen) {
  TempLibrary lib;
  {
    auto conn = lib.connect();
    put_live(conn, "bookmarks", "good", "{}");
    put_live(conn, "bookmarks", "bad", R"({"title": tru})");
  }
  auto db = lib.open();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(), json::parse(R"({"title": tru})").error().text());
}

TEST(CanonicalDatabaseTest, CachedUserAndRecordData) {
  TempLibrary lib;
  {
    auto conn = lib.connect();
    put_live(conn, "bookmarks", "n", "null");
    put_live(conn, "bookmarks", "b", R"({"b":1,"a":2})");
    exec(conn, "INSERT INTO canonical_base_entities(object,id,data) VALUES ('bookmarks','b','[1]')");
  }
  auto db = lib.open();
  ASSERT_TRUE(db);
  auto user = load_cached_user(**db);
  ASSERT_TRUE(user);
  EXPECT_FALSE(user->has_value());
  {
    auto conn = (*db)->connection.lock();
    ASSERT_TRUE(write_metadata(**conn, "cached_user", "null"));
  }
  user = load_cached_user(**db);
  ASSERT_TRUE(user && user->has_value());
  EXPECT_TRUE((*user)->is_null());
  {
    auto conn = (*db)->connection.lock();
    ASSERT_TRUE(write_metadata(**conn, "cached_user", "{oops"));
  }
  user = load_cached_user(**db);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().text(), json::parse("{oops").error().text());

  auto conn = (*db)->connection.lock();
  auto null_record = load_record_data(**conn, RecordTable::Live, "bookmarks", "n");
  ASSERT_TRUE(null_record && null_record->has_value());
  EXPECT_TRUE((*null_record)->is_null());
  EXPECT_EQ(load_record_data(**conn, RecordTable::Live, "bookmarks", "b")->value().dump(), R"({"a":2,"b":1})");
  EXPECT_EQ(load_record_data(**conn, RecordTable::Base, "bookmarks", "b")->value().dump(), "[1]");
  EXPECT_FALSE(load_record_data(**conn, RecordTable::Live, "tags", "b")->has_value());
}

TEST(CanonicalDatabaseTest, PoisonedLocksAnswerTheirText) {
  TempLibrary lib;
  auto db = lib.open();
  ASSERT_TRUE(db);
  try {
    auto conn = (*db)->connection.lock();
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  auto user = load_cached_user(**db);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().text(), "poisoned lock: another task failed inside");
}

// The open builds, through the bulk path, the index that adding every
// record one by one builds.
TEST(CanonicalDatabaseTest, BootstrapEqualsDocumentByDocument) {
  TempLibrary lib;
  auto rows = bench::generate_library({1200, 9});
  {
    auto conn = lib.connect();
    ASSERT_TRUE(bench::insert_library(conn, rows));
  }
  auto db = lib.open();
  ASSERT_TRUE(db) << db.error().text();
  auto conn = (*db)->connection.lock();
  query_engine::QueryIndex expected;
  for (const auto& [object, field] : query_engine::bootstrap_materialized_fields())
    expected.mark_materialized(object, field);
  for (const auto& [object, field] : query_engine::bootstrap_sort_orders())
    expected.materialize_field(object, field);
  auto st = (*conn)->prepare(
      "SELECT d.doc_id, e.object, e.id, e.data FROM canonical_entities e "
      "JOIN canonical_doc_ids d ON d.object = e.object AND d.id = e.id");
  while (*st->step()) {
    auto data = query_engine::parse_value(st->column_text_view(3));
    ASSERT_TRUE(data);
    expected.add_record(st->column_text(1), st->column_text(2),
                        static_cast<query_engine::DocId>(st->column_int(0)), data->ref());
    expected.finish_changes();
  }
  auto index = (*db)->query_index.read();
  ASSERT_TRUE(index);
  EXPECT_EQ((*index)->document_count(), rows.size());
  EXPECT_EQ((*index)->describe(), expected.describe());
  EXPECT_EQ(metadata(**conn, "p0_document_count"), std::to_string(rows.size()));
}

}  // namespace
}  // namespace tavrenlok::cloud_data
