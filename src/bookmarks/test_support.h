// Test fixture shared by the bookmark tests: the shared history-database
// fixture, whose temporary folder stands in for the user's configuration and
// data folders, and helpers that write profile files and legacy databases.
// Header-only, for *_test.cpp files only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bookmarks/bookmark_sources.h"
#include "support/history_database.h"

namespace tavrenlok::bookmarks::testing {

class BookmarkFolderTest : public tavrenlok::testing::HistoryDatabaseTest {
 protected:
  void SetUp() override {
    HistoryDatabaseTest::SetUp();
    sources_.config_home = (dir_ / "config").string();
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

  // The full-text index agrees with the bookmarks table.
  void expect_fts_consistent() {
    auto conn = connect();
    auto s = conn.exec("INSERT INTO bookmarks_fts(bookmarks_fts, rank) VALUES('integrity-check', 1)");
    EXPECT_TRUE(s) << s.error().text();
  }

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
