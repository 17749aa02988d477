/*
 * Unit tests for the reading side, with no database write: the ids and title trimming of
 * make_bookmark_entry, the JSON walk through read_bookmarks_file, the texts it rejects,
 * utf8_lossy, and gather_bookmarks over the temporary folder of BookmarkFolderTest. The helpers
 * read and summary reduce results to lists of "title | url | folder" strings, so a whole
 * expectation fits in one comparison. The gather tests write profile files and legacy databases
 * into that folder, then inspect the sources or summaries of what comes back.
 */
#include "bookmarks/bookmark_sources.h"

#include <gtest/gtest.h>

#include "bookmarks/test_support.h"

namespace tavrenlok::bookmarks {
namespace {

using testing::bookmarks_file;
using testing::folder_node;
using testing::url_node;

// The source defaults to "S", since these tests look only at titles, URLs and folders.
std::vector<ImportedBookmark> read(const std::string& text, const std::string& source = "S") {
  std::vector<ImportedBookmark> out;
  read_bookmarks_file(text, source, out);
  return out;
}

// "title | url | folder" per entry, for compact expectations.
std::vector<std::string> summary(const std::vector<ImportedBookmark>& list) {
  std::vector<std::string> out;
  for (const auto& b : list) out.push_back(b.title + " | " + b.url + " | " + b.folder);
  return out;
}

TEST(BookmarkEntry, IdCoversSourceUrlAndFolderButNotTheTitle) {
  // The title is trimmed of spaces, no-break spaces and tabs. The id does not depend on the title,
  // so a renamed bookmark keeps its row.
  ImportedBookmark b = make_bookmark_entry("Chrome \u00b7 Default", "  \u00a0Example\t",
                                           "https://example.com/", "bookmark_bar / Bookmarks bar");
  // The exact id is pinned, so any change in how ids are derived fails here.
  EXPECT_EQ(b.id, "5eb6d406cdeb26ec9bccf4a83e49647eb397593570712df5a222c753bd88fe3f");
  EXPECT_EQ(b.title, "Example");
  EXPECT_EQ(make_bookmark_entry("Chrome \u00b7 Default", "Renamed", "https://example.com/",
                                "bookmark_bar / Bookmarks bar")
                .id,
            b.id);
  EXPECT_NE(make_bookmark_entry("Chrome \u00b7 Default", "Example", "https://example.com/",
                                "bookmark_bar / Bookmarks bar / Moved")
                .id,
            b.id);
  // The separators keep ("a", "bc") and ("ab", "c") apart.
  EXPECT_NE(make_bookmark_entry("s", "", "a", "bc").id, make_bookmark_entry("s", "", "ab", "c").id);
}

TEST(ChromiumWalk, FoldersNamesAndNodeKinds) {
  // Root members are written out of name order, to show that the walk follows sorted names. The
  // "synced" root has no type, yet it is walked as a folder named Mobile.
  const std::string roots =
      "{"
      R"("synced":{"name":"Mobile","children":[)" + url_node("phone", "https://m.test/") + "]},"
      R"("bookmark_bar":{"type":"folder","name":"Bookmarks bar","children":[)" +
      url_node("  Top  ", "https://top.test/") + "," +
      folder_node("Work", url_node("Deep", "https://deep.test/") + "," +
                              R"({"type":"folder","children":[)" +
                              url_node("Unnamed parent", "https://unnamed.test/") + "]}") +
      "," +
      R"({"type":"url","url":"https://noname.test/"},)"
      R"({"type":"url","name":"","url":"https://empty.test/"},)"
      R"({"type":"url","name":5,"url":"https://numname.test/"},)"
      R"({"type":"url","name":"no url"},)"
      R"({"type":"url","name":"url not text","url":7},)"
      R"({"type":"URL","name":"Shouty","children":[)" + url_node("inside", "https://in.test/") + "]},"
      R"({"type":"url","name":"parent","url":"https://p.test/","children":[)" +
      url_node("ignored child", "https://child.test/") + "]},"
      R"([1,2],"text",{},null)"
      "]},"
      R"("other":{"name":"","children":[)" + url_node("loose", "https://other.test/") + "]}"
      "}";
  // A url node without a name, or with a numeric name, takes its URL as title, while an empty name
  // stays empty. Nodes lacking a string url are dropped, "URL" acts as a folder, and a url node's
  // children are ignored. Non-objects and {} are skipped, and the unnamed folder's child stays
  // under Work.
  EXPECT_EQ(summary(read(bookmarks_file(roots))),
            (std::vector<std::string>{
                // Roots by name: bookmark_bar, other, synced.
                "Top | https://top.test/ | bookmark_bar / Bookmarks bar",
                "Deep | https://deep.test/ | bookmark_bar / Bookmarks bar / Work",
                "Unnamed parent | https://unnamed.test/ | bookmark_bar / Bookmarks bar / Work",
                "https://noname.test/ | https://noname.test/ | bookmark_bar / Bookmarks bar",
                " | https://empty.test/ | bookmark_bar / Bookmarks bar",
                "https://numname.test/ | https://numname.test/ | bookmark_bar / Bookmarks bar",
                "inside | https://in.test/ | bookmark_bar / Bookmarks bar / Shouty",
                "parent | https://p.test/ | bookmark_bar / Bookmarks bar",
                "loose | https://other.test/ | other",
                "phone | https://m.test/ | synced / Mobile",
            }));
}

// The whole text must be one JSON value. Trailing white space is allowed, but trailing text or a
// second value is not, and nesting beyond the parser's depth bound fails.
TEST(ChromiumWalk, FilesWithoutUsableRootsGiveNothing) {
  const std::string one = R"({"a":)" + url_node("x", "https://x.test/") + "}";
  struct Case {
    const char* name;
    std::string text;
    size_t want;
  };
  const Case cases[] = {
      {"usable", bookmarks_file(one), 1},
      {"white space after the value", bookmarks_file(one) + " \n\t", 1},
      {"text after the value", bookmarks_file(one) + " x", 0},
      {"two values", bookmarks_file(one) + bookmarks_file(one), 0},
      {"truncated", bookmarks_file(one).substr(0, 30), 0},
      {"not an object", "[" + bookmarks_file(one) + "]", 0},
      {"empty object", "{}", 0},
      {"roots empty", R"({"roots":{}})", 0},
      {"roots not an object", R"({"roots":[1]})", 0},
      {"no roots", R"({"version":1})", 0},
      {"empty text", "", 0},
      {"nested past the reader's bound", std::string(600, '[') + std::string(600, ']'), 0},
  };
  // The case name is streamed into any failure, so the failing case is identified.
  for (const auto& c : cases) EXPECT_EQ(read(c.text).size(), c.want) << c.name;
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(utf8_lossy("Profile 1"), "Profile 1");
  EXPECT_EQ(utf8_lossy("caf\xc3\xa9"), "caf\u00e9");
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\uFFFDb");
  EXPECT_EQ(utf8_lossy("\xe2\x82"), "\uFFFD");  // a truncated sequence is one
  // A lead byte that never starts a valid sequence is one error, and its continuation byte is then
  // another.
  EXPECT_EQ(utf8_lossy("\xc0\xaf"), "\uFFFD\uFFFD");
}

class GatherTest : public testing::BookmarkFolderTest {};

// Profiles are written in reverse of kBrowserRoots and the missing legacy path is skipped, so the
// order seen comes from the roots table.
TEST_F(GatherTest, BrowsersInOrderThenLegacyDatabases) {
  const std::string roots = R"({"bookmark_bar":)" +
                            folder_node("Bar", url_node("Shared", "https://shared.test/")) + "}";
  write_config_file("chromium/Default/Bookmarks", bookmarks_file(roots));
  write_config_file("microsoft-edge/Default/Bookmarks", bookmarks_file(roots));
  write_config_file("BraveSoftware/Brave-Browser/Default/Bookmarks", bookmarks_file(roots));
  write_config_file("google-chrome/Default/Bookmarks", bookmarks_file(roots));
  sources_.legacy_databases = {
      make_legacy_database("one.db", {R"('{"url":"https://legacy.test/","title":"Legacy"}')"}),
      (dir_ / "data" / "missing.db").string(),
  };
  std::vector<std::string> sources;
  for (const auto& b : gather_bookmarks(sources_)) sources.push_back(b.source);
  EXPECT_EQ(sources, (std::vector<std::string>{"Chrome \u00b7 Default", "Brave \u00b7 Default",
                                               "Edge \u00b7 Default", "Chromium \u00b7 Default",
                                               "Tavrenlok"}));
}

TEST_F(GatherTest, UnreadableProfilesAreSkippedAndTheRestRead) {
  const std::string roots =
      R"({"bookmark_bar":)" + folder_node("Bar", url_node("Good", "https://good.test/")) + "}";
  write_config_file("google-chrome/Default/Bookmarks", bookmarks_file(roots));
  // Broken JSON, a trailing invalid byte, a folder named Bookmarks, a profile without Bookmarks
  // and a loose file at the root each add nothing.
  write_config_file("google-chrome/Profile 1/Bookmarks", "{\"roots\": {broken");
  write_config_file("google-chrome/Profile 2/Bookmarks", bookmarks_file(roots) + "\xff");
  write_config_file("google-chrome/Profile 3/Bookmarks/inside", "a folder, not a file");
  write_config_file("google-chrome/System Profile/Preferences", "{}");
  write_config_file("google-chrome/Local State", "{}");
  // A profile name with invalid bytes is kept, with those bytes replaced by U+FFFD.
  write_config_file("google-chrome/Profile \xff\xfe/Bookmarks", bookmarks_file(roots));
  // The link is followed, so the linked profile is read under its own name.
  std::filesystem::create_symlink(dir_ / "config/google-chrome/Default",
                                  dir_ / "config/google-chrome/Linked");

  std::vector<std::string> sources;
  for (const auto& b : gather_bookmarks(sources_)) sources.push_back(b.source);
  // Sorted because the order of profiles within one root follows directory iteration.
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<std::string>{"Chrome \u00b7 Default", "Chrome \u00b7 Linked",
                                               "Chrome \u00b7 Profile \uFFFD\uFFFD"}));
}

TEST_F(GatherTest, LegacyRowsNeedAUrlText) {
  // Only rows whose text value is a JSON object with a string url count, and a numeric title falls
  // back to the URL. A missing or numeric url, an empty object, an array, non-JSON text, a blob,
  // an integer and NULL are all skipped.
  sources_.legacy_databases = {
      make_legacy_database("a.db",
                           {
                               R"('{"url":"https://a.test/","title":"  A  "}')",
                               R"('{"url":"https://untitled.test/","title":3}')",
                               R"('{"title":"no url"}')",
                               R"('{"url":5}')",
                               R"('{}')",
                               R"('[1]')",
                               R"('not json')",
                               R"(x'7b2275726c223a2268747470733a2f2f626c6f622e746573742f227d')",
                               "42",
                               "NULL",
                           }),
      make_legacy_database("b.db", {R"('{"url":"https://a.test/","title":"A again"}')"}),
  };
  // A database without the table is skipped.
  auto c = sqlite::Database::open((dir_ / "data" / "c.db").string());
  // Its prepare fails for lack of a bookmarks table, so this file adds nothing.
  ASSERT_TRUE(c && c->exec("CREATE TABLE other (x)"));
  sources_.legacy_databases.push_back((dir_ / "data" / "c.db").string());

  auto list = gather_bookmarks(sources_);
  EXPECT_EQ(summary(list), (std::vector<std::string>{
                               "A | https://a.test/ | Library",
                               "https://untitled.test/ | https://untitled.test/ | Library",
                               "A again | https://a.test/ | Library",
                           }));
  for (const auto& b : list) EXPECT_EQ(b.source, "Tavrenlok");
  // The same source, URL and folder give the same id, so write_bookmarks would keep "A again".
  EXPECT_EQ(list[0].id, list[2].id);  // one row once written
}

TEST_F(GatherTest, NoFoldersNothingGathered) {
  // No folders at all gather nothing, and neither does a configuration folder without any browser
  // folders.
  BookmarkSources none;
  EXPECT_TRUE(gather_bookmarks(none).empty());
  EXPECT_TRUE(gather_bookmarks(sources_).empty());  // configuration folder without browsers
}

}  // namespace
}  // namespace tavrenlok::bookmarks
