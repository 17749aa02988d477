// A test fixture with a private temporary folder holding a history database
// with its schema, and the commands' LocalDatabase on it. The clipboard and
// bookmark tests build their fixtures on it. Header-only, for *_test.cpp
// files only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app_state/local_database.h"
#include "common/files.h"
#include "support/temp_dir.h"

namespace tavrenlok::testing {

class HistoryDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<TempDir>();
    dir_ = temp_->path();
    ASSERT_TRUE(files::ensure_private_directory(dir_.string()));
    path_ = (dir_ / std::string(kLocalDatabaseFileName)).string();
    auto conn = open_local_database(path_);
    ASSERT_TRUE(conn) << conn.error().text();
    ASSERT_TRUE(apply_local_schema(*conn));
    db_ = std::make_shared<LocalDatabase>(path_, std::move(*conn));
  }
  void TearDown() override {
    db_.reset();
    temp_.reset();
  }

  // A second connection, as the monitor, the import thread or a test
  // seeding rows uses.
  sqlite::Database connect() {
    auto conn = open_local_database(path_);
    EXPECT_TRUE(conn) << conn.error().text();
    return std::move(*conn);
  }

  int64_t count(const std::string& sql) {
    auto conn = connect();
    auto r = sqlite::query_int(conn, sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().text());
    return r ? *r : -1;
  }

  void exec(const std::string& sql) {
    auto conn = connect();
    auto s = conn.exec(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error().text();
  }

  std::unique_ptr<TempDir> temp_;
  std::filesystem::path dir_;
  std::string path_;
  std::shared_ptr<LocalDatabase> db_;
};

}  // namespace tavrenlok::testing
