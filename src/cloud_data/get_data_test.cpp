/*
 * Runs get_data end to end against a LibraryDb fixture and checks its JSON answers: ids, totals,
 * facets, pagination, sort info and performance. SetUp seeds tags, collections, bookmarks, one
 * highlight and a log entry, then reindexes. Tests may add rows and reindex again before querying.
 * call parses a successful answer, and ids takes its orderedIds. Later tests cover lazy field
 * materialization and retry after a failure, status masks after index changes, requests racing
 * index replacement, and request decoding errors.
 */
#include "cloud_data/get_data.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include <string_view>

#include <filesystem>
#include <atomic>
#include <thread>

#include "cloud_data/index_bootstrap.h"
#include "cloud_data/metadata.h"
#include "cloud_data/test_library_db.h"

namespace tavrenlok::cloud_data {
namespace {

using testing::LibraryDb;

// The answer with the numbers of "indexMs" and "totalMs" replaced by T.
std::string without_timings(std::string text) {
  // Only the first occurrence of each key is rewritten, and a key absent from the answer is
  // skipped.
  for (std::string key : {"\"indexMs\":", "\"totalMs\":"}) {
    size_t at = text.find(key);
    if (at == std::string::npos) continue;
    // begin sits just past the colon; end then walks over every character a JSON number can hold.
    size_t begin = at + key.size(), end = begin;
    while (end < text.size() && std::string_view("0123456789.e+-").find(text[end]) != std::string_view::npos) ++end;
    // For example "indexMs":0.25, becomes "indexMs":T, so the golden text below can be compared
    // exactly.
    text.replace(begin, end - begin, "T");
  }
  return text;
}

class GetDataTest : public ::testing::Test {
 protected:
  // Of these records, only b1 and the highlight h1 stay in the default listing. b2's parent c2 is
  // deleted, b3 is archived, and b4 carries isDeleted as the string "TRUE", which the tests still
  // count as deleted.
  void SetUp() override {
    db_.add("tags", R"({"_id":"t1","name":"Work","createdAt":"2024-01-01T00:00:00Z"})");
    db_.add("collections", R"({"_id":"c1","name":"Inbox"})");
    // A deleted collection hides the bookmarks it holds (b2), but not highlights whose parent it
    // is (h1).
    db_.add("collections", R"({"_id":"c2","name":"Trashed","isDeleted":true})");
    db_.add("bookmarks", R"({"_id":"b1","title":"Alpha cats","tags":["t1"],"parent":"c1",
        "type":"article","createdAt":"2024-01-01T00:00:00Z","rating":5,"author":"Ann"})");
    db_.add("bookmarks", R"({"_id":"b2","title":"Beta dogs","parent":"c2","type":"article",
        "createdAt":"2024-01-02T00:00:00Z","author":"Bob"})");
    db_.add("bookmarks", R"({"_id":"b3","title":"Gamma cats and dogs","parent":"c1","type":"note",
        "createdAt":"2024-01-03T00:00:00Z","isArchived":true})");
    db_.add("bookmarks", R"({"_id":"b4","title":"Delta","tags":["t1"],"createdAt":"2024-01-04T00:00:00Z",
        "isDeleted":"TRUE","dominantColor":"#0000ff"})");
    // h1 has no type, so it adds nothing to the "type" facet. Its dominantColor is what the
    // colour-leaf test matches.
    db_.add("bookmarks", R"({"_id":"h1","objectType":"highlight","bookmarkId":"b1","text":"cats",
        "title":"cats","parent":"c2","createdAt":"2024-01-05T00:00:00Z","dominantColor":"#ff0000"})");
    db_.add("log_book", R"({"_id":"l1","bookmarkId":"b1","time":"2024-01-01T10:00:00Z"})");
    // Rebuilds the index over the rows just added, so every test starts from the same state.
    db_.reindex();
  }

  // An error fails the test without aborting it, printing the request and the error text; an empty
  // Json is returned in that case.
  Json call(const std::string& request) {
    auto r = db_.get_data(request);
    EXPECT_TRUE(r) << request << ": " << (r ? "" : r.error().text());
    return r ? Json::parse(r->text) : Json();
  }
  std::vector<std::string> ids(const std::string& request) {
    return call(request)["orderedIds"].get<std::vector<std::string>>();
  }

  LibraryDb db_;
};

using V = std::vector<std::string>;

// Revision 7 set in metadata is echoed as both revision and queryRevision. pageSize 1 over a total
// of 2 gives totalPages 2 and nextOffset 1. The type facet counts only b1 as an article.
TEST_F(GetDataTest, GoldenAnswerMemberByMember) {
  ASSERT_TRUE(db_.set_metadata("revision", "7"));
  auto r = db_.get_data(R"({"queryContext":[1,"x"],"facetFields":["type"],
      "paginationOptions":{"page":1,"pageSize":1}})");
  ASSERT_TRUE(r) << r.error().text();
  std::string text = without_timings(r->text);
  EXPECT_EQ(text,
            R"({"orderedIds":["h1"],"total":2,"facets":{"type":{"article":1}},)"
            R"("pagination":{"page":1,"pageSize":1,"totalPages":2},)"
            R"("sortInfo":{"direction":"desc","field":"createdAt"},"highlightFields":{},)"
            R"("queryContext":[1,"x"],"revision":7,"queryRevision":7,"nextOffset":1,)"
            R"("performance":{"indexMs":T,"kind":"core","lazyMaterializations":[],)"
            R"("objectReadMs":0,"totalMs":T}})");
}

// With no members, the defaults are page 1, pageSize 50, createdAt descending, revision 0 and a
// null queryContext, and the withHighlights facet is present.
TEST_F(GetDataTest, DefaultsClampsAndPaging) {
  Json a = call("{}");
  EXPECT_EQ(a["orderedIds"], Json::parse(R"(["h1","b1"])"))
      << "b2 sits in a trashed collection; b3 archived; b4 deleted";
  EXPECT_EQ(a["pagination"].dump(), R"({"page":1,"pageSize":50,"totalPages":1})");
  EXPECT_EQ(a["sortInfo"].dump(), R"({"direction":"desc","field":"createdAt"})");
  EXPECT_EQ(a["revision"], 0);
  EXPECT_EQ(a["queryContext"], Json());
  EXPECT_TRUE(a["facets"].contains("withHighlights"));

  // page 0 and pageSize 0 are both raised to 1, so 2 records give 2 pages. includeFacets false
  // leaves facets empty.
  Json b = call(R"({"paginationOptions":{"page":0,"pageSize":0},"includeFacets":false})");
  EXPECT_EQ(b["pagination"].dump(), R"({"page":1,"pageSize":1,"totalPages":2})");
  EXPECT_EQ(b["nextOffset"], 1);
  EXPECT_EQ(b["facets"].dump(), "{}");
  // pageSize is capped at 10000, and a null page counts as absent.
  EXPECT_EQ(call(R"({"paginationOptions":{"pageSize":50000}})")["pagination"]["pageSize"], 10000);
  EXPECT_EQ(call(R"({"paginationOptions":{"page":null}})")["pagination"]["page"], 1);

  // includeIds false empties orderedIds while nextOffset is still reported.
  Json c = call(R"({"paginationOptions":{"page":2,"pageSize":1},"includeIds":false})");
  EXPECT_EQ(c["orderedIds"].dump(), "[]");
  EXPECT_EQ(c["nextOffset"], 1) << "the offset itself when below the total";
  // The largest u32 page gives an empty page and a null nextOffset without failing. total stays 2,
  // and totalPages is 1 since 2 records fit in one page of 10000.
  Json d = call(R"({"paginationOptions":{"page":4294967295,"pageSize":10000}})");
  EXPECT_EQ(d["orderedIds"].dump(), "[]");
  EXPECT_EQ(d["nextOffset"], Json());
  EXPECT_EQ(d["total"], 2);
  EXPECT_EQ(d["pagination"]["totalPages"], 1);
  // The fixture has no annotations, so a zero total gives zero pages, a null nextOffset and no
  // facets.
  Json e = call(R"({"tableName":"annotations"})");
  EXPECT_EQ(e["total"], 0);
  EXPECT_EQ(e["pagination"]["totalPages"], 0);
  EXPECT_EQ(e["nextOffset"], Json());
  EXPECT_EQ(e["facets"].dump(), "{}");
  // queryContext comes back unchanged whatever its JSON type: string, number, boolean or nested
  // object.
  for (const char* qc : {"\"s\"", "5", "true", "{\"a\":{\"b\":[]}}"})
    EXPECT_EQ(call(std::string(R"({"queryContext":)") + qc + "}")["queryContext"], Json::parse(qc));
}

// The default sort key of these objects is loaded from the start, yet its
// order must still be built: a page is never empty while its total is not.
TEST_F(GetDataTest, ObjectsSortedByALoadedKeyAnswerTheirPage) {
  // Three more tables whose default sort key is createdAt; each total equals the number of ids
  // since all fit on one page.
  db_.add("annotations", R"({"_id":"a1","targetId":"b1","createdAt":"2024-01-01T00:00:00Z"})");
  db_.add("annotations", R"({"_id":"a2","targetId":"b2","createdAt":"2024-01-02T00:00:00Z"})");
  db_.add("backlinks", R"({"_id":"k1","sourceId":"b1","targetId":"b2","createdAt":"2024-01-01T00:00:00Z"})");
  db_.add("activity_log", R"({"_id":"e1","createdAt":"2024-01-01T00:00:00Z"})");
  db_.add("activity_log", R"({"_id":"e2","createdAt":"2024-01-03T00:00:00Z"})");
  db_.reindex();
  struct Case {
    const char* request;
    V ids;
  };
  const Case cases[] = {
      {R"({"tableName":"annotations"})", {"a2", "a1"}},
      {R"({"tableName":"annotations","sortOptions":{"field":"createdAt","direction":"asc"}})", {"a1", "a2"}},
      {R"({"tableName":"backlinks"})", {"k1"}},
      {R"({"tableName":"activity_log"})", {"e2", "e1"}},
      {R"({"tableName":"annotations","sortOptions":{"field":"manual"}})", {"a2", "a1"}},
  };
  for (const Case& c : cases) {
    Json a = call(c.request);
    EXPECT_EQ(a["orderedIds"].get<V>(), c.ids) << c.request;
    EXPECT_EQ(a["total"], c.ids.size()) << c.request;
  }
}

TEST_F(GetDataTest, SortFieldsAndInfo) {
  // Both title_sort_sort and title_sort are accepted as sort fields. A queryContext dashboard of
  // "trash" limits the listing to the deleted b4.
  EXPECT_EQ(ids(R"({"sortOptions":{"field":"title_sort_sort","direction":"asc"},
      "queryContext":{"dashboard":"trash"}})"), V{"b4"});
  Json t = call(R"({"sortOptions":{"field":"title_sort","direction":"asc"},"dashboardContext":"archive"})");
  // The reported sort field is the plain name, title, not the one asked for.
  EXPECT_EQ(t["sortInfo"].dump(), R"({"direction":"asc","field":"title"})");
  EXPECT_EQ(t["orderedIds"], Json::parse(R"(["b3"])"));
  EXPECT_EQ(call(R"({"sortOptions":{"field":"manual_sort"}})")["sortInfo"]["field"], "manual");
  // "DESC" is accepted in upper case. A dashboardContext of "x" and a non-string dashboard leave
  // the default listing. b1, with author Ann, comes before h1, which has no author.
  EXPECT_EQ(ids(R"({"sortOptions":{"field":"author","direction":"DESC"},"dashboardContext":"x",
      "queryContext":{"dashboard":5}})"), (V{"b1", "h1"}));
}

TEST_F(GetDataTest, HighlightsAndStatusDashboards) {
  // The trash dashboard yields no highlights, and the answer is still served by the core path.
  Json h = call(R"({"tableName":"highlights","queryContext":{"dashboard":"trash"}})");
  EXPECT_EQ(h["total"], 0);
  EXPECT_EQ(h["performance"]["kind"], "core");
  EXPECT_EQ(ids(R"({"tableName":"highlights"})"), V{"h1"}) << "highlights ignore trashed parents";
  EXPECT_EQ(ids(R"({"queryContext":{"location":"highlightSection"}})"), V{"h1"});
  // A string dashboard in queryContext wins over dashboardContext; a non-string one (next line)
  // lets dashboardContext archive decide, giving b3.
  EXPECT_EQ(ids(R"({"queryContext":{"dashboard":"trash"},"dashboardContext":"archive"})"), V{"b4"});
  EXPECT_EQ(ids(R"({"queryContext":{"dashboard":5},"dashboardContext":"archive"})"), V{"b3"});
  // log_book sorted by logDate is answered by a separate path, reported as kind "logProjection".
  Json log = call(R"({"tableName":"log_book","sortOptions":{"field":"logDate"}})");
  EXPECT_EQ(log["performance"]["kind"], "logProjection");
  EXPECT_EQ(log["orderedIds"], Json::parse(R"(["l1"])"));
}

TEST_F(GetDataTest, SearchPrecedenceAndStaleFullText) {
  // Search is case-insensitive: CATS matches b1's title and h1's text, while b3 stays hidden as
  // archived.
  EXPECT_EQ(ids(R"({"search":"CATS","queryContext":{"dashboard":"all"}})"), (V{"h1", "b1"}));
  // A blank search falls back to the queryObject text leaf, searching "dogs" among archived
  // records.
  EXPECT_EQ(ids(R"({"search":"  ","queryObject":{"field":"text","value":"dogs"},
      "dashboardContext":"archive"})"), V{"b3"});
  EXPECT_EQ(ids(R"({"search":"alpha","queryObject":{"field":"text","value":"dogs"}})"), V{"b1"})
      << "a non-blank search wins; the text leaf is removed all the same";
  EXPECT_EQ(ids(R"({"search":"!!"})"), (V{"h1", "b1"})) << "no word: no restriction";
  // With fts_dirty set, search runs as a scan: no words match nothing, every word must match
  // ("alpha cat" finds b1 only), and substrings count.
  ASSERT_TRUE(db_.set_metadata("fts_dirty", "1"));
  EXPECT_EQ(ids(R"({"search":"!!"})"), V{}) << "the scan of no words matches nothing";
  EXPECT_EQ(ids(R"({"search":"alpha cat"})"), V{"b1"});
  EXPECT_EQ(ids(R"({"search":"lpha"})"), V{"b1"}) << "substrings match in the scan";
}

TEST_F(GetDataTest, ContextFilters) {
  // The tag value "work" matches the tag named Work (t1), so under the trash dashboard only the
  // deleted b4 remains.
  EXPECT_EQ(ids(R"({"contextFilters":{"field":"tags","value":"work"},"dashboardContext":"trash"})"),
            V{"b4"});
  // An unknown tagId does not empty the result; collection c1 alone keeps b1.
  EXPECT_EQ(ids(R"({"contextFilters":{"collectionId":"c1","tagId":"nope"}})"), V{"b1"});
  // A non-string collectionId is ignored while tagId t1 still applies, and a filter of only such
  // members, or a non-object filter, restricts nothing.
  EXPECT_EQ(ids(R"({"contextFilters":{"collectionId":7,"tagId":"t1"}})"), V{"b1"});
  EXPECT_EQ(ids(R"({"contextFilters":{"collectionId":7}})"), (V{"h1", "b1"}));
  EXPECT_EQ(ids(R"({"contextFilters":"anything"})"), (V{"h1", "b1"}));
}

TEST_F(GetDataTest, ColourLeafDecidesTheOrder) {
  // Title ascending would put "Alpha cats" first, yet h1, the record whose colour matches, is
  // expected first: the colour leaf sets the order.
  EXPECT_EQ(ids(R"({"queryObject":{"operator":"or","filters":[{"field":"type","value":"article"},
      {"field":"imageColor","value":"#ff0000"}]},"sortOptions":{"field":"title","direction":"asc"}})"),
            (V{"h1", "b1"}));
  EXPECT_EQ(ids(R"({"contextFilters":{"operator":"or","filters":[{"field":"type","value":"article"},
      {"field":"imageColor","value":"#0000ff"}]},"queryContext":{"dashboard":"trash"}})"), V{"b4"});
}

TEST_F(GetDataTest, LazyMaterializationOnceAndRetriedAfterAFailure) {
  // author is not yet materialized, so this request reports exactly one lazy materialization, for
  // author, with durationMs as its first member. Repeating the sort reports none.
  Json first = call(R"({"sortOptions":{"field":"author"},"facetFields":["author_tokens"],
      "queryObject":{"field":"createdAt_year","value":"2024"}})");
  auto lazy = first["performance"]["lazyMaterializations"];
  ASSERT_EQ(lazy.size(), 1u) << lazy;
  EXPECT_EQ(lazy[0]["field"], "author");
  EXPECT_EQ(lazy[0].begin().key(), "durationMs");
  EXPECT_EQ(call(R"({"sortOptions":{"field":"author"}})")["performance"]["lazyMaterializations"].size(), 0u);

  // A row the index does not know yet is passed over, whatever its data.
  db_.add_raw("bookmarks", "unindexed", "{not json");
  // The unparsable raw row has no index entry, so materializing language passes over it and
  // succeeds.
  EXPECT_TRUE(db_.get_data(R"({"facetFields":["language"]})"));
  // An indexed record whose stored data went bad fails the pass, every time.
  ASSERT_TRUE(db_.exec("DELETE FROM canonical_entities WHERE id = 'unindexed'"));
  // b2 is indexed, so its corrupt data now fails materialization of publisher.
  ASSERT_TRUE(db_.exec("UPDATE canonical_entities SET data = '{not json' WHERE id = 'b2'"));
  auto failed = db_.get_data(R"({"facetFields":["publisher"]})");
  ASSERT_FALSE(failed);
  // The second attempt fails with the same error, showing the failed pass left publisher unmarked
  // and retried it.
  auto again = db_.get_data(R"({"facetFields":["publisher"]})");
  ASSERT_FALSE(again) << "the field was not marked materialized";
  EXPECT_EQ(again.error(), failed.error());
  // Once b2's data is valid JSON again, publisher materializes and is reported.
  ASSERT_TRUE(db_.exec(R"(UPDATE canonical_entities SET data = '{"_id":"b2"}' WHERE id = 'b2')"));
  Json ok = call(R"({"facetFields":["publisher"]})");
  EXPECT_EQ(ok["performance"]["lazyMaterializations"][0]["field"], "publisher");
}

TEST_F(GetDataTest, LazyFieldsReadEveryMemberTheirValuesComeFrom) {
  // Each lazy field takes its value from a nested member: customProperties, aiMeta, file.metadata
  // and task. Each request is expected to produce exactly one facet.
  db_.add("bookmarks", R"({"_id":"p1","type":"article","customProperties":{"publisher":"Acme"},
      "createdAt":"2024-02-01T00:00:00Z"})");
  db_.add("bookmarks", R"({"_id":"p2","type":"article","aiMeta":{"vibe":"Slow Morning"},
      "createdAt":"2024-02-02T00:00:00Z"})");
  db_.add("bookmarks", R"({"_id":"p3","objectType":"file","file":{"metadata":{"size":12}},
      "createdAt":"2024-02-03T00:00:00Z","task":{"dueDate":"2024-05-01"}})");
  db_.reindex();
  // Only p3, whose task has a dueDate, is expected to match hasReminder.
  EXPECT_EQ(ids(R"({"queryObject":{"field":"hasReminder","value":true}})"), V{"p3"});
  for (const char* field : {"publisher", "ai_vibe", "fileSize", "dueDate"}) {
    Json facets = call(std::string(R"({"facetFields":[")") + field + R"("]})")["facets"];
    EXPECT_EQ(facets.size(), 1u) << field << " " << facets;
  }
}

TEST_F(GetDataTest, MasksFollowEveryChangeOfTheIndex) {
  EXPECT_EQ(ids("{}"), (V{"h1", "b1"}));
  // Re-adding c1 under the deleted c2 must hide b1 after the reindex, though b1 itself is
  // unchanged. h1 stays, since highlights ignore trashed parents.
  db_.add("collections", R"({"_id":"c1","name":"Inbox","parent":"c2"})");
  db_.reindex();
  EXPECT_EQ(ids("{}"), V{"h1"}) << "c1 now sits in the trashed c2";
  EXPECT_EQ(ids(R"({"dashboardContext":"trash"})"), V{"b4"});
  // Re-adding b4 without isDeleted makes it live: it joins the default listing and leaves trash
  // empty.
  db_.add("bookmarks", R"({"_id":"b4","createdAt":"2024-01-04T00:00:00Z"})");
  db_.reindex();
  EXPECT_EQ(ids("{}"), (V{"h1", "b4"}));
  EXPECT_EQ(ids(R"({"dashboardContext":"trash"})"), V{});
}

TEST_F(GetDataTest, ConcurrentRequestsAndIndexReplacements) {
  // Requests that materialize fields (phase A takes the write lock) run
  // while the index is replaced over and over, as promotions do: every
  // request answers, none deadlocks, and each answer is whole.
  std::atomic<bool> stop = false;
  // Counts both errors and answers whose total is not the expected 2 (b1 and h1).
  std::atomic<int> failures = 0;
  std::thread replacer([&] {
    while (!stop) db_.reindex();
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // Four readers send 25 requests each, rotating through four sort fields so that different
    // fields materialize while indexes are swapped.
    readers.emplace_back([&, t] {
      const char* fields[] = {"author", "title", "publisher", "note"};
      for (int i = 0; i < 25; ++i) {
        std::string request = std::string(R"({"sortOptions":{"field":")") + fields[(t + i) % 4] +
                              R"("},"facetFields":["type"],"dashboardContext":"all"})";
        auto r = db_.get_data(request);
        if (!r || Json::parse(r->text)["total"] != 2) ++failures;
      }
    });
  }
  // The replacer is stopped only after every reader is done, so the index keeps being replaced
  // while requests run.
  for (auto& r : readers) r.join();
  stop = true;
  replacer.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(GetDataTest, FieldMaterializedWhileAPromotedIndexWaitsHoldsItsNewRecords) {
  // A promotion commits and builds its index under the connection, lets
  // the connection go, and then waits for the index's write lock while a
  // long reader holds it. A request that materializes a field meanwhile
  // reads the promoted rows while the old index is still in place, and
  // then also waits to write; whichever index it writes into in the end
  // must hold the field for every record it has. Each round asks for a
  // field that no index has materialized yet.
  constexpr int kRounds = 12;
  CanonicalDatabase& db = db_.db();
  for (int round = 0; round < kRounds; ++round) {
    // Each round adds one record that carries all kRounds fields, set to "Zed". After round r, r+1
    // records hold m{r}, which no earlier request has materialized.
    const std::string field = fmt::format("m{}", round);
    Json record = {{"_id", fmt::format("n{}", round)}, {"createdAt", "2024-02-01T00:00:00Z"}};
    for (int k = 0; k < kRounds; ++k) record[fmt::format("m{}", k)] = "Zed";
    db_.add("bookmarks", record.dump());

    // The held read lock makes the promotion's write wait, recreating the window described above.
    auto long_reader = db.query_index.read();
    ASSERT_TRUE(long_reader);
    std::atomic<bool> built = false;
    std::thread promotion([&] {
      QueryIndex fresh;
      {
        auto conn = db.connection.lock();
        fresh = std::move(*bootstrap_query_index(**conn));
      }
      built = true;
      auto installed = db.query_index.write();
      (*installed)->swap(fresh);
    });
    while (!built) std::this_thread::yield();
    // Gives the promotion time to reach its wait for the write lock. This relies on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Result<json::JsonText> during = fail("not run");
    std::thread request([&] {
      during = db_.get_data(R"({"facetFields":[")" + field + R"("],"includeIds":false})");
    });
    // Lets the request read the promoted rows and start waiting to write before the read lock is
    // released.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Assigning a failure drops the held read lock, letting the promotion and then the request
    // proceed.
    long_reader = fail("released");
    promotion.join();
    request.join();
    ASSERT_TRUE(during) << during.error().text();
    // Matching "zed" against stored "Zed" with condition "is" must count every record of the
    // round.
    auto after = call(R"({"queryObject":{"field":")" + field +
                      R"(","condition":"is","value":"zed"},"includeFacets":false})");
    ASSERT_EQ(after["total"], round + 1) << "round " << round;
  }
}

TEST_F(GetDataTest, ManualOrderWithADashboard) {
  // Position 500 for b1 on dashboard d puts it ahead of h1 when that dashboard id is given. The
  // other two requests keep the default order.
  ASSERT_TRUE(db_.exec("INSERT INTO dashboard_bookmark_order VALUES ('d','b1',500)"));
  EXPECT_EQ(ids(R"({"sortOptions":{"field":"manual"},"dashboardId":"d"})"), (V{"b1", "h1"}));
  EXPECT_EQ(ids(R"({"sortOptions":{"field":"manual"}})"), (V{"h1", "b1"}));
  EXPECT_EQ(ids(R"({"sortOptions":{"field":"manual"},"dashboardContext":"d"})"), (V{"h1", "b1"}))
      << "the status dashboard never serves the manual order";
}

TEST_F(GetDataTest, BadRequestsChangeNothing) {
  // Table names are matched exactly; case and leading spaces are kept in the error text.
  auto r = db_.get_data(R"({"tableName":"Bookmarks"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Unsupported read object: Bookmarks");
  auto tags = db_.get_data(R"({"tableName":" tags","facetFields":["color"]})");
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error().text(), "Unsupported read object:  tags");

  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"paginationOptions":{"page":1.0}})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"paginationOptions":{"page":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"paginationOptions":{"page":"2"}})", "invalid type: string \"2\", expected u32"},
      {R"({"paginationOptions":{"pageSize":1e2}})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"paginationOptions":{"page":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"tableName":"tags","tableName":"tags"})", "duplicate field `tableName`"},
      {R"({"sortOptions":{"field":"a","field":"b"}})", "duplicate field `field`"},
      {R"({"dashboardContext":{}})", "invalid type: map, expected a string"},
      {R"({"includeIds":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"facetFields":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"sortOptions":"x"})", "invalid type: string \"x\", expected struct SortOptions"},
      // Arrays are no records, whatever they hold.
      {R"({"sortOptions":["title","asc"]})", "invalid type: sequence, expected struct SortOptions"},
      {R"({"paginationOptions":[2,1]})", "invalid type: sequence, expected struct PaginationOptions"},
      {R"(["bookmarks"])", "invalid type: sequence, expected struct GetDataRequest"},
      {"5", "invalid type: integer `5`, expected struct GetDataRequest"},
      {"null", "invalid type: null, expected struct GetDataRequest"},
  };
  // Every case parses as JSON, duplicate keys included; the failure must come from decoding, with
  // exactly the listed text.
  for (const auto& c : cases) {
    auto doc = json::parse_strict(c.request);
    ASSERT_TRUE(doc) << c.request;
    auto req = GetDataRequest::decode(*doc, doc->value);
    ASSERT_FALSE(req) << c.request;
    EXPECT_EQ(req.error().text(), c.error) << c.request;
  }
  // An unknown member and null values for page and search still decode.
  auto doc = json::parse_strict(R"({"limit":5,"paginationOptions":{"page":null},"search":null})");
  EXPECT_TRUE(GetDataRequest::decode(*doc, doc->value));
  EXPECT_EQ(call("{}")["performance"]["lazyMaterializations"].size(), 0u)
      << "the failed requests materialized nothing";
}

}  // namespace
}  // namespace tavrenlok::cloud_data
