/*
 * Tests the bookmark commands against a per-test folder whose database is seeded through
 * write_bookmarks. The fixture's titles helper runs search_bookmarks and reduces each JSON reply
 * to its titles, so most cases compare plain lists. The tests cover the order of the unfiltered
 * list, which columns a search word can hit, the limit clamp, and a poisoned connection. They also
 * cover an import from XDG folders set in the environment, and which addresses open_bookmark hands
 * to an in-memory opener.
 */
#include "bookmarks/bookmark_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bookmarks/bookmark_import.h"
#include "bookmarks/test_support.h"
#include "common/json.h"
#include "platform/memory/memory_platform.h"

namespace tavrenlok::bookmarks {
namespace {

class BookmarkCommandsTest : public testing::BookmarkFolderTest {
 protected:
  void seed(const std::vector<ImportedBookmark>& list) {
    auto r = write_bookmarks(path_, list);
    // A failed ASSERT inside this helper leaves only the helper, and the test carries on with the
    // rows it has.
    ASSERT_TRUE(r) << r.error().text();
  }

  std::vector<std::string> titles(const std::string& query, uint32_t limit = 50) {
    auto r = search_bookmarks(*db_, query, limit);
    // The helper returns a value, so it uses EXPECT, and a failed search yields an empty list.
    EXPECT_TRUE(r) << r.error().text();
    std::vector<std::string> out;
    if (!r) return out;
    json::Json list = *json::parse(r->text);
    for (const auto& b : list) out.push_back(b.at("title"));
    return out;
  }
};

TEST_F(BookmarkCommandsTest, ListsByTitleIgnoringAsciiCase) {
  seed({make_bookmark_entry("Chrome \u00b7 Default", "banana", "https://b.test/", "Bar"),
        make_bookmark_entry("Chrome \u00b7 Default", "Apple", "https://a.test/", "Bar"),
        make_bookmark_entry("Chrome \u00b7 Default", "cherry", "https://c.test/", "Bar"),
        make_bookmark_entry("Chrome \u00b7 Default", "Banana split", "https://bs.test/", "Bar")});
  // Sorting by title without regard to ASCII case puts "banana" before "Banana split", because it
  // is the shorter prefix.
  const std::vector<std::string> sorted = {"Apple", "banana", "Banana split", "cherry"};
  // None of these queries yields a match expression, so each one returns the whole list by title.
  for (const char* q : {"", "   ", "?!", "\u3000", "***"}) EXPECT_EQ(titles(q), sorted) << q;

  auto r = search_bookmarks(*db_, "apple", 5);
  ASSERT_TRUE(r);
  ImportedBookmark apple = make_bookmark_entry("Chrome \u00b7 Default", "Apple", "https://a.test/", "Bar");
  // The exact reply, with fields in the order id, title, url, folder, source. The id comes from
  // make_bookmark_entry for the same inputs.
  EXPECT_EQ(r->text, "[{\"id\":\"" + apple.id +
                         "\",\"title\":\"Apple\",\"url\":\"https://a.test/\",\"folder\":\"Bar\","
                         "\"source\":\"Chrome \u00b7 Default\"}]");
}

TEST_F(BookmarkCommandsTest, EveryWordMustMatchSomeColumn) {
  seed({make_bookmark_entry("Brave \u00b7 Default", "Rust book", "https://doc.rust-lang.org/book/",
                            "bookmark_bar / Reading"),
        make_bookmark_entry("Chrome \u00b7 Profile 1", "Rust playground", "https://play.rust-lang.org/",
                            "other / Tools"),
        make_bookmark_entry("Chrome \u00b7 Default", "Café menu", "https://cafe.test/", "Food")});
  struct Case {
    const char* query;
    std::vector<std::string> want;  // sorted
  };
  // As these cases show, "rust-lang" is one word that no column holds. Quotes and OR are taken as
  // plain words, so that query matches nothing. A trailing star still matches by prefix, and
  // "cafe" finds "Café".
  const Case cases[] = {
      {"brave", {"Rust book"}},                       // the source column
      {"reading", {"Rust book"}},                     // the folder
      {"rust tools", {"Rust playground"}},            // title and folder
      {"rust-lang", {}},                              // one word: rustlang
      {"rust lang", {"Rust book", "Rust playground"}},  // the url
      {"profile 1", {"Rust playground"}},
      {"cafe", {"Café menu"}},
      {"rust nothing", {}},
      {"\"rust\" OR cafe", {}},
      {"ru*", {"Rust book", "Rust playground"}},
  };
  for (const auto& c : cases) {
    auto got = titles(c.query);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.query;
  }
}

TEST_F(BookmarkCommandsTest, LimitIsClampedToOneAndTwoHundred) {
  std::vector<ImportedBookmark> many;
  for (int i = 0; i < 250; ++i)
    many.push_back(make_bookmark_entry("S", "item " + std::to_string(i),
                                       "https://x.test/" + std::to_string(i), ""));
  // With 250 rows, there are more than kMaxListed available, so the upper clamp is visible.
  seed(many);
  EXPECT_EQ(titles("", 0).size(), 1u);
  EXPECT_EQ(titles("item", 0).size(), 1u);
  EXPECT_EQ(titles("", 500).size(), 200u);
  EXPECT_EQ(titles("item", 4294967295u).size(), 200u);
  EXPECT_EQ(titles("", 3).size(), 3u);
}

TEST_F(BookmarkCommandsTest, APoisonedConnectionRefusesTheSearch) {
  {
    // The guard is poisoned inside its own scope, so it is released before the search tries to
    // lock.
    auto g = db_->connection.lock();
    ASSERT_TRUE(g);
    g->poison();
  }
  EXPECT_EQ(search_bookmarks(*db_, "", 5).error().text(), "poisoned lock: another task failed inside");
}

TEST_F(BookmarkCommandsTest, RefreshImportsFromTheUsersFolders) {
  // Two links in one folder share a single URL.
  write_config_file("chromium/Default/Bookmarks",
                    testing::bookmarks_file(R"({"bookmark_bar":)" +
                                            testing::folder_node("Bar", testing::url_node("A", "https://a.test/") +
                                                                            "," + testing::url_node("B", "https://a.test/")) +
                                            "}"));
  // The environment names the folders; restore it afterwards.
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const char* old_data = std::getenv("XDG_DATA_HOME");
  // The values are copied, because the pointer from getenv is not guaranteed to survive a later
  // setenv.
  std::string saved_config = old_config ? old_config : "", saved_data = old_data ? old_data : "";
  ::setenv("XDG_CONFIG_HOME", sources_.config_home->c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  // The variables are restored before any ASSERT, so a failure cannot leave them changed for later
  // tests.
  auto r = refresh_bookmarks(*db_);
  if (old_config) ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  if (old_data) ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");

  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "2");  // more than the one row it leaves
  // The import reported two bookmarks, but only "B" is listed for the shared URL.
  EXPECT_EQ(titles(""), (std::vector<std::string>{"B"}));
}

TEST(OpenBookmark, OnlyWebAddressesReachTheOpener) {
  platform::memory::MemoryOpener opener;
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c#d", true},
      {"http://example.com", true},
      {"http://", true},
      {"https://x.test/$(touch /tmp/pwned);`id`|&", true},  // one argument, never a shell
      {"HTTPS://example.com", false},
      {"Http://example.com", false},
      {" https://example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"https:/example.com", false},
      {"", false},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    auto r = open_bookmark(&opener, c.url);
    if (c.opens) {
      ASSERT_TRUE(r) << c.url;
      EXPECT_EQ(r->text, "null");
      want.push_back(c.url);
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().text(), "Only HTTP and HTTPS bookmark URLs can be opened") << c.url;
    }
  }
  // The opener received exactly the accepted addresses, in order and unchanged.
  EXPECT_EQ(opener.opened(), want);
}

}  // namespace
}  // namespace tavrenlok::bookmarks
