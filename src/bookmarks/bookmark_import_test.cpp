/*
 * Exercises the whole import against the temporary folder of BookmarkFolderTest. write_profiles
 * lays out browser profile files, and import_browser_bookmarks writes into the database at path_.
 * Each test then checks row counts, expect_fts_consistent and the titles found by full-text
 * search. The imports run on the test's own thread, so every result is seen directly. The cases
 * are a repeated import with changed inputs, an import with no sources, a write that fails
 * part-way, and the start-up thread's error line.
 */
#include "bookmarks/bookmark_import.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bookmarks/bookmark_commands.h"
#include "bookmarks/test_support.h"
#include "common/json.h"

namespace tavrenlok::bookmarks {
namespace {

using testing::bookmarks_file;
using testing::folder_node;
using testing::url_node;

class BookmarkImportTest : public testing::BookmarkFolderTest {
 protected:
  // Titles found by a full-text search, sorted.
  std::vector<std::string> found(const std::string& query) {
    // The limit of 200 exceeds every match count here, so the sorted list is complete.
    auto r = search_bookmarks(*db_, query, 200);
    EXPECT_TRUE(r) << r.error().text();
    std::vector<std::string> out;
    if (!r) return out;
    json::Json list = *json::parse(r->text);
    for (const auto& b : list) out.push_back(b.at("title"));
    std::sort(out.begin(), out.end());
    return out;
  }

  void write_profiles(const std::string& dup_title) {
    // Chrome Default: nested folders and the same URL twice in one folder.
    write_config_file(
        "google-chrome/Default/Bookmarks",
        bookmarks_file(R"({"bookmark_bar":)" +
                       folder_node("Bookmarks bar",
                                   url_node("Kiwi first", "https://dup.test/") + "," +
                                       folder_node("Work", url_node("Mango", "https://mango.test/") +
                                                               "," +
                                                               folder_node("Deeper", url_node(
                                                                   "Papaya", "https://papaya.test/"))) +
                                       "," + url_node(dup_title, "https://dup.test/")) +
                       "}"));
    // The same URL in another profile and another browser: separate rows.
    write_config_file("google-chrome/Profile 1/Bookmarks",
                      bookmarks_file(R"({"other":)" +
                                     folder_node("Other", url_node("Mango", "https://mango.test/")) + "}"));
    // Each source gives a different id, so the three Mango entries stay three rows. The broken
    // file adds nothing.
    write_config_file("BraveSoftware/Brave-Browser/Default/Bookmarks",
                      bookmarks_file(R"({"bookmark_bar":)" +
                                     folder_node("Bar", url_node("Mango", "https://mango.test/")) + "}"));
    // A broken file in another browser does not stop the rest.
    write_config_file("microsoft-edge/Default/Bookmarks", "{\"roots\":{\"bookmark_bar\":");
  }
};

TEST_F(BookmarkImportTest, TwoImportsKeepTheFullTextTableInStep) {
  write_profiles("Kiwi second");
  sources_.legacy_databases = {
      make_legacy_database("a.db", {R"('{"url":"https://legacy.test/","title":"Guava"}')"}),
      make_legacy_database("b.db", {R"('{"url":"https://legacy.test/","title":"Guava later"}')"}),
  };
  // Six browser entries plus two legacy ones make 8. The Kiwi pair and the Guava pair each
  // collapse to one id, leaving 6 rows.
  auto first = import_browser_bookmarks(path_, sources_);
  ASSERT_TRUE(first) << first.error().text();
  // Every entry counts, also those that replaced an earlier one.
  EXPECT_EQ(*first, 8u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks"), 6);
  expect_fts_consistent();
  // The repeated entries end as the later one, in the table and the index.
  EXPECT_EQ(found("kiwi"), (std::vector<std::string>{"Kiwi second"}));
  EXPECT_EQ(found("first"), std::vector<std::string>{});
  EXPECT_EQ(found("guava"), (std::vector<std::string>{"Guava later"}));
  EXPECT_EQ(found("mango"), (std::vector<std::string>{"Mango", "Mango", "Mango"}));
  // Folder names are searchable too: Papaya is found by its title plus the names of its two
  // enclosing folders.
  EXPECT_EQ(found("papaya deeper work"), (std::vector<std::string>{"Papaya"}));
  // The folder path starts with the root's member name and joins each folder name with " / ".
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks WHERE folder = "
                  "'bookmark_bar / Bookmarks bar / Work / Deeper'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT imported_at) FROM bookmarks"), 1);

  // Second import: a title changed, a profile gone, a legacy database gone.
  write_profiles("Kiwi renamed");
  std::filesystem::remove_all(dir_ / "config/google-chrome/Profile 1");
  sources_.legacy_databases.pop_back();
  // Profile 1 and b.db are gone, so 5 browser entries plus 1 legacy entry make 6. The Kiwi pair
  // still collapses, leaving 5 rows.
  auto second = import_browser_bookmarks(path_, sources_);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, 6u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks"), 5);
  expect_fts_consistent();
  EXPECT_EQ(found("kiwi"), (std::vector<std::string>{"Kiwi renamed"}));
  // The rewrite left no trace of the replaced title's words in the index.
  EXPECT_EQ(found("second"), std::vector<std::string>{});
  EXPECT_EQ(found("guava"), (std::vector<std::string>{"Guava"}));
  EXPECT_EQ(found("mango"), (std::vector<std::string>{"Mango", "Mango"}));
  EXPECT_EQ(found("profile"), std::vector<std::string>{});
}

TEST_F(BookmarkImportTest, NothingToReadEmptiesTheTable) {
  write_profiles("x");
  ASSERT_TRUE(import_browser_bookmarks(path_, sources_));
  ASSERT_GT(count("SELECT COUNT(*) FROM bookmarks"), 0);
  // Empty sources gather nothing, so only the delete is committed and 0 is answered.
  auto r = import_browser_bookmarks(path_, BookmarkSources{});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks"), 0);
  expect_fts_consistent();
}

TEST_F(BookmarkImportTest, AFailedWriteKeepsThePreviousImport) {
  write_profiles("Kiwi second");
  ASSERT_TRUE(import_browser_bookmarks(path_, sources_));
  const int64_t rows = count("SELECT COUNT(*) FROM bookmarks");
  {
    // The scope closes this extra connection before the import opens its own.
    auto conn = connect();
    // The trigger aborts one insert after the delete and the earlier inserts already ran inside
    // the transaction. Its message becomes the import's error text.
    ASSERT_TRUE(conn.exec("CREATE TRIGGER refuse BEFORE INSERT ON bookmarks "
                          "WHEN new.title = 'Papaya' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
  }
  // The inputs change here, so a committed write would visibly change the "kiwi" result.
  write_profiles("Kiwi third");
  auto r = import_browser_bookmarks(path_, sources_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "disk I/O error");
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks"), rows);
  EXPECT_EQ(found("kiwi"), (std::vector<std::string>{"Kiwi second"}));
  expect_fts_consistent();
}

TEST_F(BookmarkImportTest, TheStartUpThreadReportsAFailureOnStandardError) {
  // The history database cannot be opened in a folder that does not exist.
  const std::string bad = (dir_ / "no-such-folder" / "history.sqlite3").string();
  // The thread reads the folders the environment names: point them here,
  // away from the profiles of whoever runs the test.
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const char* old_data = std::getenv("XDG_DATA_HOME");
  // A later setenv may invalidate the pointers getenv returned, so the old values are copied
  // first.
  const std::string saved_config = old_config ? old_config : "";
  const std::string saved_data = old_data ? old_data : "";
  ::setenv("XDG_CONFIG_HOME", sources_.config_home->c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  ::testing::internal::CaptureStderr();
  // Called directly rather than on a thread, so the captured standard error holds its line.
  // Opening fails because the folder is missing.
  bookmark_import_thread(bad);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The environment is restored before checking, so later tests see the original folders.
  if (old_config) ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  if (old_data) ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(err, "bookmark import failed: unable to open database file\n");
}

}  // namespace
}  // namespace tavrenlok::bookmarks
