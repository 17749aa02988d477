// Test fixture for the activity tests: an in-memory library database with
// the library's schema, behind a library lock.
// Header-only, for *_test.cpp files only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "activity_log/activity_requests.h"
#include "cloud_data/schema.h"

namespace tavrenlok::activity_log::testing {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = sqlite::Database::open(":memory:");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(cloud_data::apply_canonical_schema(*conn));
    db_ = std::make_unique<LibraryConnection>(std::move(*conn));
  }

  void exec(const std::string& sql) {
    auto g = db_->lock();
    ASSERT_TRUE(g);
    auto s = (*g)->exec(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error().text();
  }

  int64_t count(const std::string& sql) {
    auto g = db_->lock();
    auto r = sqlite::query_int(**g, sql);
    EXPECT_TRUE(r) << sql;
    return r ? *r : -1;
  }

  // An activity row (SQL literals for name and context, NULL allowed).
  void add_event(const std::string& type, const std::string& event_id, const std::string& name,
                 const std::string& context, int64_t timestamp) {
    exec("INSERT INTO activity_log VALUES ('row" + std::to_string(++rows_) + "', '{}', '" + type +
         "', '" + event_id + "', " + name + ", " + context + ", " + std::to_string(timestamp) +
         ", 't', 't')");
  }

  void add_record(const std::string& object, const std::string& id,
                  const std::string& data = "{}") {
    exec("INSERT INTO canonical_entities(object, id, data) VALUES ('" + object + "', '" + id +
         "', '" + data + "')");
  }

  std::unique_ptr<LibraryConnection> db_;
  int rows_ = 0;
};

}  // namespace tavrenlok::activity_log::testing
