// Test fixture (header-only, included by the tests only): a library
// database in memory with the library schema, and small helpers to seed and
// read records and tables.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cloud_data/schema.h"
#include "common/json.h"
#include "common/sqlite.h"
#include "mutations/operations.h"

namespace tavrenlok::mutations::fixture {

inline sqlite::Database open_memory_library() {
  auto db = sqlite::Database::open(":memory:");
  EXPECT_TRUE(db.has_value());
  auto s = cloud_data::apply_canonical_schema(*db);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
  return std::move(*db);
}

inline json::Json j(const char* text) { return json::parse(text).value(); }

// Writes a record to a table as the store would.
inline void seed(sqlite::Database& db, RecordTable table, const std::string& object,
                 const json::Json& record) {
  auto r = upsert_record(db, table, object, record);
  ASSERT_TRUE(r.has_value()) << r.error().text();
}

inline void seed_both(sqlite::Database& db, const std::string& object, const json::Json& record) {
  seed(db, RecordTable::Live, object, record);
  seed(db, RecordTable::Base, object, record);
}

// The stored data of a row, or none.
inline std::optional<json::Json> row_data(sqlite::Database& db, RecordTable table,
                                          const std::string& object, const std::string& id) {
  auto r = load_record_data(db, table, object, id);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::nullopt;
}

inline int64_t count(sqlite::Database& db, const std::string& sql) {
  auto r = sqlite::query_int(db, sql);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return r ? *r : -1;
}

inline std::string text_of(sqlite::Database& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.has_value());
  auto row = st->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return (row && *row) ? st->column_text(0) : std::string();
}

// Every row of a record table as one text, for whole-table comparisons.
inline std::vector<std::string> table_rows(sqlite::Database& db, RecordTable table) {
  auto st = db.prepare("SELECT object,id,data,title,description,note,url FROM " +
                       std::string(table_name(table)) + " ORDER BY object,id");
  std::vector<std::string> rows;
  while (st && *st->step()) {
    std::string r;
    for (int c = 0; c < 7; ++c) r += st->column_text(c) + "\x1f";
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace tavrenlok::mutations::fixture
