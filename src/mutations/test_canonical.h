// Test fixture (header-only, included by the tests only): a library
// database opened the way the program opens it, in a private temporary
// folder, with helpers to seed it and to run statements under its lock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud_data/canonical_database.h"
#include "cloud_data/index_bootstrap.h"
#include "mutations/history_stacks.h"
#include "platform/memory/memory_platform.h"
#include "support/host_process.h"
#include "mutations/change_upkeep.h"
#include "mutations/test_library.h"

namespace tavrenlok::mutations::fixture {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_mutation_history();
    open();
  }
  void TearDown() override { clear_mutation_history(); }

  void open() {
    db_.reset();
    auto opened = cloud_data::open_canonical_database(path());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::move(*opened);
  }
  std::string path() const { return dir_.path() + "/canonical.sqlite3"; }
  cloud_data::CanonicalDatabase& db() { return *db_; }

  // Runs `f` on the connection under the library lock.
  template <typename F>
  auto with_conn(F&& f) {
    auto conn = db_->connection.lock();
    EXPECT_TRUE(conn.has_value());
    return f(**conn);
  }

  // Writes records to both copies with their full-text rows and
  // re-indexes, as a snapshot and the full-text refill leave them.
  void seed_records(const std::string& object, std::initializer_list<const char*> records) {
    with_conn([&](sqlite::Database& c) {
      KeySet keys;
      for (const char* r : records) {
        seed_both(c, object, j(r));
        keys.insert(EntityKey{object, *extract_record_id(j(r))});
      }
      auto fts = refresh_fts_rows(c, keys);
      ASSERT_TRUE(fts.has_value()) << fts.error().text();
    });
    reindex();
  }
  void reindex() {
    with_conn([&](sqlite::Database& c) {
      auto index = cloud_data::bootstrap_query_index(c);
      ASSERT_TRUE(index.has_value()) << index.error().text();
      auto guard = db_->query_index.write();
      ASSERT_TRUE(guard.has_value());
      (*guard)->swap(*index);
    });
  }
  int64_t count_sql(const std::string& sql) {
    return with_conn([&](sqlite::Database& c) { return count(c, sql); });
  }
  std::string text_sql(const std::string& sql) {
    return with_conn([&](sqlite::Database& c) { return text_of(c, sql); });
  }
  std::optional<json::Json> live(const std::string& object, const std::string& id) {
    return with_conn([&](sqlite::Database& c) { return row_data(c, RecordTable::Live, object, id); });
  }
  // The installed index and a fresh bootstrap over the same records, described.
  std::pair<json::Json, json::Json> index_and_fresh_bootstrap() {
    return with_conn([&](sqlite::Database& c) {
      auto fresh = cloud_data::bootstrap_query_index(c);
      EXPECT_TRUE(fresh.has_value());
      auto installed = db_->query_index.read();
      EXPECT_TRUE(installed.has_value());
      return std::make_pair((*installed)->describe(), fresh->describe());
    });
  }

  tavrenlok::testing::TempDir dir_;
  std::unique_ptr<cloud_data::CanonicalDatabase> db_;
};

}  // namespace tavrenlok::mutations::fixture
