/*
 * Tests the launcher search through JSON requests decoded as the command receives them, against a
 * test library database: each entry's fallbacks, skipped rows and clamped limits, full-text
 * ranking that reads past orphan rows, the row scan while the full-text table is stale, kept pages
 * dropped by every kind of write, and strict request decoding. The fixture's helpers run the whole
 * command, while the cache test compares it with rows read without a cache.
 */
#include "cloud_data/launcher_search.h"

#include <gtest/gtest.h>

#include <functional>

#include "cloud_data/connection_extras.h"
#include "cloud_data/schema.h"
#include "cloud_data/test_library_db.h"

namespace tavrenlok::cloud_data {
namespace {

using testing::LibraryDb;

class LauncherSearchTest : public ::testing::Test {
 protected:
  // Decodes and runs one request, flagging any fault and giving "null" for a failed search.
  std::string raw(const std::string& request) {
    auto doc = json::parse_strict(request);
    auto r = SearchLibraryRequest::decode(*doc, doc->value);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    auto out = search_library(db_.db(), *r);
    EXPECT_TRUE(out) << (out ? "" : out.error().text());
    return out ? out->text : "null";
  }
  Json search(const std::string& request) { return Json::parse(raw(request)); }
  std::vector<std::string> ids(const std::string& request) {
    std::vector<std::string> out;
    for (const Json& item : search(request)) out.push_back(item["id"]);
    return out;
  }
  LibraryDb db_;
};

using V = std::vector<std::string>;

// A blank query trims to empty, so the newest bookmarks are listed: full and empty by createdAt,
// then bare and broken, whose order among themselves is not fixed.
TEST_F(LauncherSearchTest, EntriesWithTheirFallbacks) {
  db_.add_raw("bookmarks", "full",
              R"({"_id":"full","domain":"example.org","type":"article","faviconUrl":"f.ico",
                  "url":"https://keep.me","createdAt":"2024-01-03"})",
              "Full title", "Full description", "", "https://x.example/a");
  db_.add_raw("bookmarks", "bare", R"({"_id":"","title":"Record title","type":""})", "", "", "",
              "x://u@Host:8080/p?q");
  db_.add_raw("bookmarks", "empty", R"({"_id":5,"createdAt":"2024-01-01"})", "", "", "", "");
  db_.add_raw("bookmarks", "broken", "{nope", "  ", "  ", "", "site/a/b");
  std::string text = raw(R"({"query":"  ","limit":null})");
  Json items = Json::parse(text);
  ASSERT_EQ(items.size(), 4u);
  // Only the first entry is compared as text, up to the "}}" that closes its bookmark; the
  // record's domain and url win over the url column.
  EXPECT_EQ(text.substr(0, text.find("}}") + 2),
            R"([{"id":"full","kind":"bookmark","title":"Full title","subtitle":"example.org",)"
            R"("url":"https://x.example/a","description":"Full description","domain":"example.org",)"
            R"("contentType":"article","faviconUrl":"f.ico","bookmark":{"_id":"full",)"
            R"("createdAt":"2024-01-03","domain":"example.org","faviconUrl":"f.ico",)"
            R"("type":"article","url":"https://keep.me"}})");
  // No title, url, domain or type anywhere gives "Untitled" and "Bookmark"; the numeric _id is
  // replaced by the row id and no url is added for an empty url column.
  EXPECT_EQ(items[1]["id"], "empty");
  EXPECT_EQ(items[1]["title"], "Untitled");
  EXPECT_EQ(items[1]["subtitle"], "Bookmark");
  EXPECT_EQ(items[1]["bookmark"].dump(), R"({"_id":"empty","createdAt":"2024-01-01"})");
  // Records without createdAt come last, the invalid one included.
  std::vector<std::string> tail = {items[2]["id"], items[3]["id"]};
  std::sort(tail.begin(), tail.end());
  EXPECT_EQ(tail, (V{"bare", "broken"}));
  const Json& bare = items[2]["id"] == "bare" ? items[2] : items[3];
  const Json& broken = items[2]["id"] == "bare" ? items[3] : items[2];
  EXPECT_EQ(bare["title"], "Record title");
  // The host comes from the url column with its user part dropped and its port kept; an empty type
  // leaves contentType empty and the subtitle at the domain.
  EXPECT_EQ(bare["domain"], "Host:8080");
  EXPECT_EQ(bare["subtitle"], "Host:8080");
  EXPECT_EQ(bare["contentType"], "");
  EXPECT_EQ(bare["bookmark"].dump(), R"({"_id":"bare","title":"Record title","type":"","url":"x://u@Host:8080/p?q"})");
  // Data that is not JSON is written as a null bookmark; columns of spaces are kept, and
  // "site/a/b" gives the domain "site".
  EXPECT_EQ(broken["bookmark"], Json());
  EXPECT_EQ(broken["title"], "  ");
  EXPECT_EQ(broken["description"], "  ");
  EXPECT_EQ(broken["domain"], "site");
}

TEST_F(LauncherSearchTest, SkippedRowsAreNotReplacedAndLimitsClamp) {
  // 120 rows b100 to b219, plus z1 to z3, whose createdAt strings sort above every b row, so the z
  // rows come first.
  for (int i = 0; i < 120; ++i) {
    std::string id = "b" + std::to_string(100 + i);
    db_.add_raw("bookmarks", id, R"({"createdAt":")" + std::to_string(100 + i) + R"("})",
                "cats " + id);
  }
  db_.add_raw("bookmarks", "z1", R"({"createdAt":"999","isArchived":"true"})", "cats");
  db_.add_raw("bookmarks", "z2", R"({"createdAt":"998","objectType":"highlight"})", "cats");
  db_.add_raw("bookmarks", "z3", R"({"createdAt":"997","isDeleted":1.0,"isArchived":"TRUE"})", "cats");
  EXPECT_EQ(search("{}").size(), 38u) << "40 rows, two of them skipped";
  EXPECT_EQ(ids(R"({"limit":0})"), V{}) << "the one row read is archived";
  EXPECT_EQ(ids(R"({"limit":3})"), V{"z3"}) << "1.0 and TRUE are not flags here";
  // A limit of 5000 reads 100 rows, z1 and z2 among them, leaving 98.
  EXPECT_EQ(search(R"({"limit":5000})").size(), 98u);
  EXPECT_EQ(search(R"({"query":"!!!","limit":2})").size(), 0u);
  // Both words must match, so only b119 is found though two were allowed.
  EXPECT_EQ(search(R"({"query":"cats b119","limit":2})").size(), 1u);
}

// b repeats the word and ranks above a; the tag row is another object and never joins a bookmark
// search.
TEST_F(LauncherSearchTest, FullTextRanksThenReadsRecordsAndSkipsOrphans) {
  db_.add_raw("bookmarks", "a", "{}", "rare zebra");
  db_.add_raw("bookmarks", "b", "{}", "zebra zebra zebra");
  db_.add_raw("tags", "t", "{}", "zebra");
  // Full-text rows without their live record (the upkeep never leaves
  // one, but the join of the statement drops them): the page is read on.
  ASSERT_TRUE(db_.exec("INSERT INTO canonical_fts(entity_id,object,title,description,note,url) "
                       "VALUES ('gone','bookmarks','zebra zebra zebra zebra','','','')"));
  // The orphan full-text row takes a place in a ranked page of two; it is passed over and the next
  // ranked row read, so b and a both come back.
  EXPECT_EQ(ids(R"({"query":"zebra","limit":2})"), (V{"b", "a"}));
  // Case is folded and a word matches as a prefix.
  EXPECT_EQ(ids(R"({"query":"ZEB"})"), (V{"b", "a"}));
  EXPECT_EQ(ids(R"({"query":"rare zeb"})"), V{"a"});
  // Quotes, an asterisk and an open bracket do not break the query: the answer is that of zebra.
  EXPECT_EQ(ids(R"({"query":"\"zebra\" * ("})"), (V{"b", "a"}));
  EXPECT_EQ(ids(R"({"query":"zebra OR x"})"), V{}) << "every word must match";
  // From here on fts_dirty is 1, so rows are found by the scan instead of the full-text table.
  ASSERT_TRUE(db_.set_metadata("fts_dirty", "1"));
  EXPECT_EQ(ids(R"({"query":"ebr","limit":1})"), V{"a"}) << "row order, substrings";
  EXPECT_EQ(ids(R"({"query":"!!"})"), V{});
}

// Calls search_library_rows directly under the connection lock and without a cache; the limit of 2
// cuts the three scanned matches.
TEST_F(LauncherSearchTest, ScanPathCountsMissingRowsTowardsTheLimit) {
  db_.add_raw("bookmarks", "a", "{}", "needle");
  db_.add_raw("bookmarks", "b", "{}", "needle");
  db_.add_raw("bookmarks", "c", "{}", "needle");
  ASSERT_TRUE(db_.set_metadata("fts_dirty", "1"));
  auto conn = db_.db().connection.lock();
  SearchLibraryRequest r{"needle", 2};
  auto rows = search_library_rows(**conn, r);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
}

// Every kind of write between two equal requests: the second answer is the
// one a search without kept pages gives, never the page kept before.
TEST_F(LauncherSearchTest, KeptPageNeverOutlivesAWrite) {
  // b holds more of the word, so it ranks above a in full text, while a blank query also lists b
  // first by createdAt.
  db_.add_raw("bookmarks", "a", R"({"createdAt":"1"})", "zebra one");
  db_.add_raw("bookmarks", "b", R"({"createdAt":"2"})", "zebra zebra two");
  std::string other_connection = db_.folder() + "/" + std::string(kCanonicalDatabaseFileName);
  // Opens a second connection to the same file, waiting for its lock, so its commits move the
  // data_version the cache watches.
  auto through_other_connection = [&](const std::string& sql) {
    auto other = sqlite::Database::open(other_connection);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->set_busy_timeout(3000));
    ASSERT_TRUE(other->exec(sql));
  };
  // Own inserts, deletes and updates, a metadata write that also moves the search to the row scan,
  // and commits from the other connection.
  struct Write {
    const char* name;
    std::function<void()> run;
  } writes[] = {
      {"a better match added", [&] { db_.add_raw("bookmarks", "c", R"({"createdAt":"3"})", "zebra zebra zebra"); }},
      {"a record deleted", [&] { ASSERT_TRUE(db_.exec("DELETE FROM canonical_entities WHERE id='b'")); }},
      {"a record archived", [&] {
         ASSERT_TRUE(db_.exec(R"(UPDATE canonical_entities SET data='{"isArchived":true}' WHERE id='a')"));
       }},
      {"full text marked stale", [&] { ASSERT_TRUE(db_.set_metadata("fts_dirty", "1")); }},
      {"written by another connection", [&] {
         through_other_connection(
             "INSERT INTO canonical_entities(object,id,data,title) VALUES "
             "('bookmarks','d','{\"createdAt\":\"4\"}','zebra four')");
       }},
      {"deleted by another connection",
       [&] { through_other_connection("DELETE FROM canonical_entities WHERE id='c'"); }},
  };
  // The reference answer: rows read with no cache at all, built into entries the same way.
  auto fresh = [&](const std::string& request) {
    auto doc = json::parse_strict(request);
    auto r = SearchLibraryRequest::decode(*doc, doc->value);
    auto conn = db_.db().connection.lock();
    auto rows = search_library_rows(**conn, *r);
    EXPECT_TRUE(rows);
    return Json::parse(library_search_entries(*rows).text);
  };
  const std::vector<std::string> requests = {R"({"query":"zeb","limit":2})", R"({"query":" "})",
                                             R"({"query":"zebra"})"};
  for (const Write& w : writes) {
    // Each request's page is kept here, and the write that follows must drop all of them.
    for (const std::string& request : requests) search(request);  // kept
    w.run();
    for (const std::string& request : requests)
      EXPECT_EQ(search(request), fresh(request)) << w.name << ": " << request;
  }
  // Unchanged data: the same page again, and only the few pages asked for.
  for (const std::string& request : requests) EXPECT_EQ(search(request), fresh(request)) << request;
  auto conn = db_.db().connection.lock();
  // Every write emptied the pages and only the three requests were asked since, so exactly three
  // are kept; fresh reads add none.
  EXPECT_EQ((*connection_extras(**conn))->search_pages.size(), requests.size());
}

TEST(LauncherSearchRequest, ReadsStrictly) {
  auto bad = [](const char* text) {
    auto doc = json::parse_strict(text);
    auto r = SearchLibraryRequest::decode(*doc, doc->value);
    return r ? std::string("ok") : r.error().text();
  };
  EXPECT_EQ(bad(R"({"query":"x","limit":1.0})"), "invalid type: floating point `1.0`, expected u32");
  EXPECT_EQ(bad(R"({"query":5})"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(bad(R"({"query":"a","query":"b"})"), "duplicate field `query`");
  EXPECT_EQ(bad("[]"), "invalid type: sequence, expected struct SearchLibraryRequest");
  EXPECT_EQ(bad(R"(["x",5])"), "invalid type: sequence, expected struct SearchLibraryRequest");
  EXPECT_EQ(bad("true"), "invalid type: boolean `true`, expected struct SearchLibraryRequest");
  EXPECT_EQ(bad(R"({"other":1})"), "ok");
  EXPECT_EQ(effective_search_limit(std::nullopt), 40u);
  EXPECT_EQ(effective_search_limit(0), 1u);
  EXPECT_EQ(effective_search_limit(101), 100u);
  EXPECT_EQ(url_domain("mail:u@h"), "h");
  EXPECT_EQ(url_domain("x://"), "");
  EXPECT_EQ(url_domain("a://b://c/d"), "b");
}

}  // namespace
}  // namespace tavrenlok::cloud_data
