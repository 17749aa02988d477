/*
 * These tests check the three recent lists against a library seeded through test_support helpers,
 * and check request decoding on its own. The expectations show add_event taking an event type,
 * event id, SQL literals for name and context, and a timestamp, while add_record adds a library
 * record with optional data. RecentListsTest wraps each call: searches and dashboards record a
 * failure and give "", while assignments turns an error into "error: " plus its text so messages
 * can be compared.
 */
#include "activity_log/recent_lists.h"

#include <gtest/gtest.h>

#include "activity_log/test_support.h"

namespace tavrenlok::activity_log {
namespace {

// limit(std::nullopt) gives a request without a limit, which differs from passing no request, yet
// both use the default.
std::optional<RecentLimitRequest> limit(std::optional<uint32_t> n) { return RecentLimitRequest{n}; }

class RecentListsTest : public testing::LibraryTest {
 protected:
  std::string searches(std::optional<RecentLimitRequest> request = std::nullopt) {
    auto r = get_recent_searches(*db_, request);
    EXPECT_TRUE(r) << r.error().text();
    return r ? r->text : "";
  }
  std::string dashboards(std::optional<RecentLimitRequest> request = std::nullopt) {
    auto r = get_recent_dashboards(*db_, request);
    EXPECT_TRUE(r) << r.error().text();
    return r ? r->text : "";
  }
  // Error texts are returned, not asserted, so the invalid-type cases can compare them.
  std::string assignments(const std::string& type, std::optional<uint32_t> n = std::nullopt) {
    auto r = get_recent_assignments(*db_, RecentAssignmentsRequest{type, n});
    return r ? r->text : "error: " + r.error().text();
  }
};

TEST_F(RecentListsTest, NothingTrackedGivesEmptyLists) {
  EXPECT_EQ(searches(), "[]");
  EXPECT_EQ(dashboards(),
            R"({"collections":[],"tags":[],"types":[],"bookmarks":[],"notes":[],"items":[]})");
  EXPECT_EQ(assignments("tag_assigned"), "[]");
}

// Tracing newest first: the 70 row has another type; 60 has a NULL name and id "  ", which trims
// to empty; 50 has an unreadable name; 40 is blank. That leaves dogs at 30 and CATS at 20, while
// "Cats" at 10 folds onto CATS.
TEST_F(RecentListsTest, SearchesAreDistinctNewestFirst) {
  add_event("search", "Cats", "'Cats'", "'all'", 10);
  add_event("search", "cats", "'  CATS '", "NULL", 20);  // same query, other case: newest wins
  add_event("search", "dogs", "NULL", "'tags'", 30);     // no name: the event id is the query
  add_event("search", "fish", "'   '", "NULL", 40);      // blank name: skipped
  add_event("search", "x", "x'41'", "NULL", 50);         // unreadable name: skipped
  add_event("search", "  ", "NULL", "NULL", 60);
  add_event("dashboard_visited", "tag", "'Birds'", "NULL", 70);  // another type
  EXPECT_EQ(searches(),
            R"([{"query":"dogs","mode":"tags","timestamp":30},)"
            R"({"query":"CATS","mode":null,"timestamp":20}])");
  // A limit of 0 becomes 1, keeping only the newest query.
  EXPECT_EQ(searches(limit(0)), R"([{"query":"dogs","mode":"tags","timestamp":30}])");
  EXPECT_EQ(searches(limit(std::nullopt)), searches());

  // Ten newer queries at 100 to 109 put q9 first, right after "[", and six items are listed by
  // default. The largest limit lists all 12: ten new queries plus dogs and CATS.
  for (int i = 0; i < 10; ++i) add_event("search", "q" + std::to_string(i), "NULL", "NULL", 100 + i);
  const std::string six = searches();
  EXPECT_EQ(std::count(six.begin(), six.end(), '{'), 6);
  EXPECT_EQ(six.find(R"({"query":"q9")"), 1u);
  const std::string all = searches(limit(4294967295u));
  EXPECT_EQ(std::count(all.begin(), all.end(), '{'), 12);
}

// ASCII-only lowercasing would keep ΣΟΦΙΑ and σοφια apart. Straße differs from both, so it stays.
TEST_F(RecentListsTest, SearchesFoldCaseBeyondAscii) {
  add_event("search", "x", "'ΣΟΦΙΑ'", "NULL", 2);
  add_event("search", "x", "'σοφια'", "NULL", 1);
  add_event("search", "x", "'Straße'", "NULL", 0);
  EXPECT_EQ(searches(), R"([{"query":"ΣΟΦΙΑ","mode":null,"timestamp":2},)"
                        R"({"query":"Straße","mode":null,"timestamp":0}])");
}

TEST_F(RecentListsTest, DashboardsBySectionOnlyWhileTheyExist) {
  for (int i = 1; i <= 7; ++i) add_record("collections", "c" + std::to_string(i));
  add_record("tags", "t1");
  add_record("bookmarks", "b1", R"({"objectType":"bookmark"})");
  add_record("bookmarks", "n1", R"({"objectType":"note"})");
  add_record("bookmarks", "b2", R"([1])");  // not an object: a plain bookmark

  int64_t t = 1000;
  // Timestamps count down from 1000, so each later event is older. The smart_collection c1 at 993
  // is a repeat, "gone" at 991 has no record, and the note n1 visited as a bookmark at 988 is
  // skipped.
  for (int i = 1; i <= 7; ++i) add_event("dashboard_visited", "collection", "NULL", "'c" + std::to_string(i) + "'", t--);
  add_event("dashboard_visited", "smart_collection", "NULL", "'c1'", t--);  // a repeat of c1
  add_event("dashboard_visited", "tag", "NULL", "'t1'", t--);
  add_event("dashboard_visited", "tag", "NULL", "'gone'", t--);
  add_event("dashboard_visited", "Tag", "NULL", "'t1'", t--);  // other case: a type named Tag
  add_event("dashboard_visited", "bookmark", "NULL", "'b1'", t--);
  add_event("dashboard_visited", "bookmark", "NULL", "'n1'", t--);  // a note: not a bookmark
  add_event("dashboard_visited", "note", "NULL", "'n1'", t--);
  add_event("dashboard_visited", "note", "NULL", "'b1'", t--);  // not a note
  add_event("dashboard_visited", "bookmark", "NULL", "'b2'", t--);
  add_event("dashboard_visited", "bookmark", "NULL", "'deleted'", t--);
  add_event("dashboard_visited", "collection", "NULL", "NULL", t--);
  add_event("dashboard_visited", "collection", "NULL", "''", t--);
  add_event("dashboard_visited", "articles", "'ignored'", "NULL", t--);
  add_event("dashboard_visited", "articles", "NULL", "NULL", t--);

  // Collections are cut to five while items still hold c6 and c7. There are thirteen items, under
  // the default 50. "articles" carries a name that dashboards never read, and its second visit at
  // 980 is a repeat.
  EXPECT_EQ(dashboards(),
            R"({"collections":["c1","c2","c3","c4","c5"],"tags":["t1"],"types":["Tag","articles"],)"
            R"("bookmarks":["b1","b2"],"notes":["n1"],"items":[)"
            R"({"section":"collections","id":"c1","timestamp":1000},)"
            R"({"section":"collections","id":"c2","timestamp":999},)"
            R"({"section":"collections","id":"c3","timestamp":998},)"
            R"({"section":"collections","id":"c4","timestamp":997},)"
            R"({"section":"collections","id":"c5","timestamp":996},)"
            R"({"section":"collections","id":"c6","timestamp":995},)"
            R"({"section":"collections","id":"c7","timestamp":994},)"
            R"({"section":"tags","id":"t1","timestamp":992},)"
            R"({"section":"types","id":"Tag","timestamp":990},)"
            R"({"section":"bookmarks","id":"b1","timestamp":989},)"
            R"({"section":"notes","id":"n1","timestamp":987},)"
            R"({"section":"bookmarks","id":"b2","timestamp":985},)"
            R"({"section":"types","id":"articles","timestamp":981}]})");
  // A limit of 0 cuts items to one but leaves the section arrays unchanged.
  EXPECT_EQ(dashboards(limit(0)),
            R"({"collections":["c1","c2","c3","c4","c5"],"tags":["t1"],"types":["Tag","articles"],)"
            R"("bookmarks":["b1","b2"],"notes":["n1"],"items":[)"
            R"({"section":"collections","id":"c1","timestamp":1000}]})");
}

// The valid row at 2 is read first, yet the unparsable bookmark at 1 still fails the whole call.
TEST_F(RecentListsTest, ABookmarkRecordThatIsNotJsonFailsTheDashboards) {
  add_record("bookmarks", "bad", "not json");
  add_event("dashboard_visited", "articles", "NULL", "NULL", 2);
  add_event("dashboard_visited", "bookmark", "NULL", "'bad'", 1);
  auto r = get_recent_dashboards(*db_, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("parse error"), std::string::npos) << r.error().text();
}

TEST_F(RecentListsTest, AssignmentsOfExistingRecords) {
  add_record("tags", "t1");
  add_record("tags", "t2");
  add_record("tags", "t3");
  add_record("collections", "c1");
  add_event("tag_assigned", "deleted", "NULL", "NULL", 9);
  add_event("tag_assigned", " t2 ", "NULL", "NULL", 8);
  add_event("tag_assigned", "t2", "NULL", "NULL", 7);
  add_event("tag_assigned", "  ", "NULL", "NULL", 6);
  add_event("tag_assigned", "t1", "NULL", "NULL", 5);
  add_event("tag_assigned", "t3", "NULL", "NULL", 4);
  add_event("collection_assigned", "c1", "NULL", "NULL", 3);
  add_event("collection_assigned", "t1", "NULL", "NULL", 2);  // not a collection

  // Tracing this: "deleted" is no tag, " t2 " trims to t2, the plain t2 repeats it, the blank id
  // is skipped, then t1 reaches the default two.
  EXPECT_EQ(assignments("tag_assigned"), R"(["t2","t1"])");
  EXPECT_EQ(assignments(" \ttag_assigned\n"), R"(["t2","t1"])");
  EXPECT_EQ(assignments("tag_assigned", 0), R"(["t2"])");
  EXPECT_EQ(assignments("tag_assigned", 100), R"(["t2","t1","t3"])");
  // The collection_assigned event for t1 is dropped because no collection t1 exists.
  EXPECT_EQ(assignments("collection_assigned", 5), R"(["c1"])");
  // The type compare is case-sensitive, and an empty type is rejected too.
  for (const char* bad : {"Tag_assigned", "TAG_ASSIGNED", "tags", "", "search"})
    EXPECT_EQ(assignments(bad), "error: type must be tag_assigned or collection_assigned") << bad;
}

TEST_F(RecentListsTest, APoisonedLibraryLockIsAnError) {
  {
    // The guard poisons the lock and releases it at the closing brace.
    auto g = db_->lock();
    g->poison();
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(get_recent_searches(*db_, std::nullopt).error().text(), poisoned);
  EXPECT_EQ(get_recent_dashboards(*db_, std::nullopt).error().text(), poisoned);
  EXPECT_EQ(assignments("tag_assigned"), "error: " + poisoned);
  // The type is checked before the lock is taken.
  EXPECT_EQ(assignments("nope"), "error: type must be tag_assigned or collection_assigned");
}

TEST(RecentRequestsDecode, ObjectsOnly) {
  // decode_limit gives the limit, "none", or the error text.
  auto decode_limit = [](const char* text) {
    auto doc = json::parse_strict(text);
    auto r = RecentLimitRequest::decode(*doc, doc->value);
    return r ? (r->limit ? std::to_string(*r->limit) : "none") : r.error().text();
  };
  EXPECT_EQ(decode_limit(R"({})"), "none");
  // A null limit reads as absent, and unknown keys are ignored.
  EXPECT_EQ(decode_limit(R"({"limit":null,"other":1})"), "none");
  EXPECT_EQ(decode_limit(R"({"limit":0})"), "0");
  // An array is rejected even though it lists the fields in order.
  EXPECT_EQ(decode_limit(R"([7])"), "invalid type: sequence, expected struct RecentLimitRequest");
  EXPECT_EQ(decode_limit(R"({"limit":-1})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(decode_limit(R"({"limit":1.5})"), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(decode_limit(R"("6")"), "invalid type: string \"6\", expected struct RecentLimitRequest");

  auto decode_assign = [](const char* text) {
    auto doc = json::parse_strict(text);
    auto r = RecentAssignmentsRequest::decode(*doc, doc->value);
    return r ? r->type + "/" + (r->limit ? std::to_string(*r->limit) : "none") : r.error().text();
  };
  EXPECT_EQ(decode_assign(R"({"type":"tag_assigned"})"), "tag_assigned/none");
  EXPECT_EQ(decode_assign(R"(["tag_assigned",3])"),
            "invalid type: sequence, expected struct RecentAssignmentsRequest");
  // A missing required key names the field in its error.
  EXPECT_EQ(decode_assign(R"({"limit":3})"), "missing field `type`");
  EXPECT_EQ(decode_assign(R"(5)"), "invalid type: integer `5`, expected struct RecentAssignmentsRequest");
}

}  // namespace
}  // namespace tavrenlok::activity_log
