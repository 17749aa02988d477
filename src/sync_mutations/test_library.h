// Test fixture (header-only, included by the tests only): a library
// database in memory with the library schema, and small helpers to seed and
// read records, outbox rows and metadata.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/sqlite.h"
#include "sync_mutations/operations.h"

namespace tavrenlok::sync_mutations::fixture {

// Builds an in-memory library database for tests and gives small helpers to seed and read it. Live
// and base records share one layout. The staging table is copied empty from the live table, and
// because CREATE TABLE AS copies no key, its identity gets a unique index. The helpers write
// through upsert_record and read through load_record_data. They report failures to googletest and
// return a fallback value (nullopt, -1 or an empty string), so a failed lookup shows as a test
// failure and the test goes on.
inline constexpr const char* kLibrarySchema = R"sql(
CREATE TABLE IF NOT EXISTS canonical_entities (object TEXT NOT NULL, id TEXT NOT NULL,
  data TEXT NOT NULL, title TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '', url TEXT NOT NULL DEFAULT '', PRIMARY KEY (object, id));
CREATE TABLE IF NOT EXISTS canonical_base_entities (object TEXT NOT NULL, id TEXT NOT NULL,
  data TEXT NOT NULL, title TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '', url TEXT NOT NULL DEFAULT '', PRIMARY KEY (object, id));
CREATE TABLE IF NOT EXISTS canonical_entities_staging AS SELECT * FROM canonical_entities WHERE 0;
CREATE UNIQUE INDEX IF NOT EXISTS idx_canonical_staging_identity ON canonical_entities_staging(object, id);
CREATE TABLE IF NOT EXISTS canonical_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS canonical_doc_ids (doc_id INTEGER PRIMARY KEY AUTOINCREMENT,
  object TEXT NOT NULL, id TEXT NOT NULL, UNIQUE(object, id));
CREATE TABLE IF NOT EXISTS mutation_outbox (mutation_id TEXT PRIMARY KEY,
  client_seq INTEGER NOT NULL UNIQUE, operations TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending', retry_count INTEGER NOT NULL DEFAULT 0,
  error_message TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS idx_mutation_outbox_sequence ON mutation_outbox(client_seq);
CREATE VIRTUAL TABLE IF NOT EXISTS canonical_fts USING fts5(entity_id UNINDEXED,
  object UNINDEXED, title, description, note, url, tokenize='unicode61 remove_diacritics 2');
)sql";

// EXPECT rather than ASSERT, since googletest's ASSERT macros need a function returning void.
inline sqlite::Database open_memory_library() {
  auto db = sqlite::Database::open(":memory:");
  EXPECT_TRUE(db.has_value());
  auto s = db->exec(kLibrarySchema);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
  return std::move(*db);
}

// For literal JSON in tests; the text must parse.
inline json::Json j(const char* text) { return json::parse(text).value(); }

// Writes a record to a table as the store would.
inline void seed(sqlite::Database& db, RecordTable table, const std::string& object,
                 const json::Json& record) {
  // An ASSERT failure here ends only this helper, not the calling test.
  auto r = upsert_record(db, table, object, record);
  ASSERT_TRUE(r.has_value()) << r.error().text();
}

// Writes the same record to the live and the base table, so the two agree for that record.
inline void seed_both(sqlite::Database& db, const std::string& object, const json::Json& record) {
  seed(db, RecordTable::Live, object, record);
  seed(db, RecordTable::Base, object, record);
}

// The stored data of a row, or none.
inline std::optional<json::Json> row_data(sqlite::Database& db, RecordTable table,
                                          const std::string& object, const std::string& id) {
  // Returns nullopt both for a missing row and, after reporting it, for a failed lookup.
  auto r = load_record_data(db, table, object, id);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::nullopt;
}

inline int64_t count(sqlite::Database& db, const std::string& sql) {
  auto r = sqlite::query_int(db, sql);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  // -1 stands for a failed query, a value no COUNT returns.
  return r ? *r : -1;
}

inline std::string text_of(sqlite::Database& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.has_value());
  // step yields whether a row was produced. No row gives an empty string plus a reported failure.
  auto row = st->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return (row && *row) ? st->column_text(0) : std::string();
}

// Every row of a record table as one text, for whole-table comparisons.
inline std::vector<std::string> table_rows(sqlite::Database& db, RecordTable table) {
  // Sorted by object and id, so comparisons do not depend on insertion order.
  auto st = db.prepare("SELECT object,id,data,title,description,note,url FROM " +
                       std::string(table_name(table)) + " ORDER BY object,id");
  std::vector<std::string> rows;
  while (st && *st->step()) {
    std::string r;
    // Each column value ends with the 0x1f unit separator, so adjacent values cannot merge into
    // the same text.
    for (int c = 0; c < 7; ++c) r += st->column_text(c) + "\x1f";
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace tavrenlok::sync_mutations::fixture
