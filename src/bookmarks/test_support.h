// Test fixture shared by the bookmark tests: a temporary folder standing in
// for the user's configuration and data folders, a history database with
// its schema, and helpers that write profile files and legacy databases.
// Header-only, for *_test.cpp files only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_state/local_database.h"
#include "bookmarks/bookmark_sources.h"
#include "common/files.h"

namespace tavrenlok::bookmarks::testing {

class BookmarkFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("tav-bm-") + std::to_string(::getpid()) + "-" + info->test_suite_name() +
            "-" + info->name());
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(files::ensure_private_directory(dir_.string()));
    path_ = (dir_ / std::string(kLocalDatabaseFileName)).string();
    auto conn = open_local_database(path_);
    ASSERT_TRUE(conn) << conn.error().text();
    ASSERT_TRUE(apply_local_schema(*conn));
    db_ = std::make_shared<LocalDatabase>(path_, std::move(*conn));
    sources_.config_home = (dir_ / "config").string();
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Writes `bytes` at `relative` below the configuration folder.
  void write_config_file(const std::string& relative, const std::string& bytes) {
    std::filesystem::path p = std::filesystem::path(*sources_.config_home) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // A legacy database whose bookmarks table holds `rows` (SQL literals).
  std::string make_legacy_database(const std::string& name, const std::vector<std::string>& rows) {
    std::string p = (dir_ / "data" / name).string();
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    auto db = sqlite::Database::open(p);
    EXPECT_TRUE(db);
    EXPECT_TRUE(db->exec("CREATE TABLE bookmarks (data)"));
    for (const auto& r : rows) EXPECT_TRUE(db->exec("INSERT INTO bookmarks VALUES (" + r + ")"));
    return p;
  }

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

  // The full-text index agrees with the bookmarks table.
  void expect_fts_consistent() {
    auto conn = connect();
    auto s = conn.exec("INSERT INTO bookmarks_fts(bookmarks_fts, rank) VALUES('integrity-check', 1)");
    EXPECT_TRUE(s) << s.error().text();
  }

  std::filesystem::path dir_;
  std::string path_;
  std::shared_ptr<LocalDatabase> db_;
  BookmarkSources sources_;
};

// A "Bookmarks" file with the given roots object.
inline std::string bookmarks_file(const std::string& roots_json) {
  return R"({"checksum":"x","roots":)" + roots_json + R"(,"version":1})";
}

inline std::string url_node(const std::string& name, const std::string& url) {
  return R"({"type":"url","name":")" + name + R"(","url":")" + url + R"("})";
}

inline std::string folder_node(const std::string& name, const std::string& children) {
  return R"({"type":"folder","name":")" + name + R"(","children":[)" + children + "]}";
}

}  // namespace tavrenlok::bookmarks::testing
