// Test fixture shared by the clipboard tests: a private temporary history
// database with its schema, the commands' LocalDatabase on it, and an
// in-memory platform. Header-only, for *_test.cpp files only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app_state/local_database.h"
#include "app_state/shell_state.h"
#include "common/files.h"
#include "platform/memory/memory_platform.h"

namespace tavrenlok::clipboard::testing {

class HistoryDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("tav-clip-") + std::to_string(::getpid()) + "-" + info->test_suite_name() +
            "-" + info->name());
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(files::ensure_private_directory(dir_.string()));
    path_ = (dir_ / std::string(kLocalDatabaseFileName)).string();
    auto conn = open_local_database(path_);
    ASSERT_TRUE(conn) << conn.error().text();
    ASSERT_TRUE(apply_local_schema(*conn));
    db_ = std::make_shared<LocalDatabase>(path_, std::move(*conn));
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A second connection, as the monitor or a test seeding rows uses.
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

  std::filesystem::path dir_;
  std::string path_;
  std::shared_ptr<LocalDatabase> db_;
  platform::memory::MemoryPlatform plat_;
};

}  // namespace tavrenlok::clipboard::testing
