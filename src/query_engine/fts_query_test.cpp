#include "query_engine/fts_query.h"

#include <gtest/gtest.h>

namespace tavrenlok::query_engine {
namespace {

TEST(BuildFtsMatchQuery, KeepsOnlyLettersAndDigitsInQuotedPrefixTerms) {
  // The apostrophe and "!" are dropped, and each piece becomes a quoted prefix term joined with
  // AND.
  EXPECT_EQ(build_fts_match_query("Tom's café! 2024"), "\"Toms\"* AND \"café\"* AND \"2024\"*");
  // No-break space, ideographic space, tab and newline all separate pieces.
  EXPECT_EQ(build_fts_match_query("  a\u00a0\u3000b\tc\n"), "\"a\"* AND \"b\"* AND \"c\"*");
  // Operators and punctuation are stripped, so `NEAR("a"` becomes the single term NEARa.
  EXPECT_EQ(build_fts_match_query("x-ray *NEAR(\"a\" b): c^d"),
            "\"xray\"* AND \"NEARa\"* AND \"b\"* AND \"cd\"*");
  EXPECT_EQ(build_fts_match_query("Ⅻ ½ ٣"), "\"Ⅻ\"* AND \"½\"* AND \"٣\"*");
  // Pieces made only of punctuation or quotes leave no word, so no expression is built.
  EXPECT_EQ(build_fts_match_query("!! ?? \"\" '"), std::nullopt);
  EXPECT_EQ(build_fts_match_query(""), std::nullopt);
  // Invalid UTF-8 bytes are dropped, and the letters on both sides join into one term.
  EXPECT_EQ(build_fts_match_query("ab\xff\xfe" "cd"), "\"abcd\"*");
}

TEST(SplitScanWords, StripsTheEndsOnlyAndLowerCases) {
  // Only the ends are stripped, so "don't" keeps its apostrophe, which the match builder would
  // drop; "--" leaves nothing.
  EXPECT_EQ(split_scan_words("Don't  «Photo»! -- ÉCOLE"),
            (std::vector<std::string>{"don't", "photo", "école"}));
  EXPECT_TRUE(split_scan_words(" ... ").empty());
}

class FtsDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::move(*sqlite::Database::open(":memory:"));
    ASSERT_TRUE(db_.exec(
        "CREATE TABLE canonical_entities(object TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT "
        "NULL, title TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', note TEXT NOT "
        "NULL DEFAULT '', url TEXT NOT NULL DEFAULT '', PRIMARY KEY(object, id));"
        "CREATE VIRTUAL TABLE canonical_fts USING fts5(entity_id UNINDEXED, object UNINDEXED, "
        "title, description, note, url, tokenize='unicode61 remove_diacritics 2');"));
  }
  void add(const char* object, const char* id, const char* title, const char* note = "") {
    auto st = db_.prepare(
        "INSERT INTO canonical_entities(object,id,data,title,note) VALUES (?1,?2,'{}',?3,?4)");
    st->bind_all(object, id, title, note);
    ASSERT_TRUE(st->run());
    auto fts = db_.prepare(
        "INSERT INTO canonical_fts(entity_id,object,title,description,note,url) SELECT "
        "id,object,title,description,note,url FROM canonical_entities WHERE object=?1 AND id=?2");
    fts->bind_all(object, id);
    ASSERT_TRUE(fts->run());
  }
  std::vector<std::string> fts(const char* text, const char* object = "bookmarks") {
    auto match = build_fts_match_query(text);
    if (!match) return {"<none>"};
    auto r = search_fts_ids(db_, object, *match);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : std::vector<std::string>{};
  }
  std::vector<std::string> scan(const char* text, const char* object = "bookmarks") {
    auto r = scan_text_matches(db_, object, text);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : std::vector<std::string>{};
  }
  sqlite::Database db_;
};

TEST_F(FtsDatabase, PrefixSubstringDiacriticsAndAllWordsOnBothPaths) {
  add("bookmarks", "p", "Photography basics");
  add("bookmarks", "c", "Le café", "don't panic");
  add("bookmarks", "k", "cafe society");
  add("tags", "t", "photo tag");
  using V = std::vector<std::string>;
  EXPECT_EQ(fts("photo"), V{"p"});
  EXPECT_EQ(scan("photo"), V{"p"});
  // "graph" lies inside a token rather than at its start, so the prefix search misses it and the
  // substring scan finds it.
  EXPECT_EQ(fts("graph"), V{});
  EXPECT_EQ(scan("graph"), V{"p"});
  // With diacritics removed, "café" also matches "cafe". The ids are sorted so that rank order
  // does not affect the check.
  auto cafe = fts("café");
  std::sort(cafe.begin(), cafe.end());
  EXPECT_EQ(cafe, (V{"c", "k"}));
  // The scan lowers case but keeps accents, so only "Le café" matches.
  EXPECT_EQ(scan("café"), V{"c"});
  EXPECT_EQ(fts("don't"), V{}) << "the term is dont; the table holds don and t";
  EXPECT_EQ(scan("DON'T"), V{"c"});
  EXPECT_EQ(fts("basics photo"), V{"p"});
  EXPECT_EQ(scan("basics photo"), V{"p"});
  // Every term must match within one record.
  EXPECT_EQ(fts("photo society"), V{});
  EXPECT_EQ(fts("photo", "tags"), V{"t"});
  EXPECT_EQ(scan("!!"), V{});
}

TEST_F(FtsDatabase, HostileTextNeverBreaksTheMatchSyntax) {
  add("bookmarks", "a", "AND OR NOT near");
  // Each text must either build no expression or build one that FTS5 accepts without a syntax
  // error.
  for (const char* text : {"\"", "*", "AND", "a AND", "NEAR(a b)", "title:a", "^a", "a OR b", "(",
                           "\"a\" OR \"b\"", "-a", "a + b", "{title}: x", "\u0345", "a\u0301"}) {
    auto match = build_fts_match_query(text);
    if (!match) continue;
    auto r = search_fts_ids(db_, "bookmarks", *match);
    EXPECT_TRUE(r) << text << " -> " << *match << ": " << (r ? "" : r.error().text());
  }
  // Operator words become quoted terms and match the title's words literally.
  EXPECT_EQ(fts("and or"), std::vector<std::string>{"a"});
}

TEST_F(FtsDatabase, ColumnsThatAreNotTextFail) {
  // The integer in the second row fails the collection, even though the first row is text.
  ASSERT_TRUE(db_.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('a'), (5);"));
  auto st = db_.prepare("SELECT x FROM t ORDER BY rowid");
  auto r = collect_text_column(*st);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Invalid column type Integer at index: 0, name: x");
}

}  // namespace
}  // namespace tavrenlok::query_engine
