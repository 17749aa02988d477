// The permanent-delete plan on small graphs: the checks in their order,
// the cascade (sub-collections, bookmarks found by their normalized parent,
// highlights of highlights, log entries, annotations and replies,
// backlinks), re-parenting of surviving child tags, reference clean-up in
// bookmarks, pins and settings, and private mode.
#include <gtest/gtest.h>

#include "mutation_plans/helpers.h"
#include "mutation_plans/plan_test_support.h"
#include "mutation_plans/plans.h"

namespace tavrenlok::mutation_plans {
namespace {

using namespace testing;

// The inner changes of the one permanentDelete operation.
Json changes_of(const Result<Plan>& r) {
  // A failed plan is reported with its refusal text rather than stopping the test, so the caller's
  // own expectations still run.
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  // An empty array lets callers look for deletions and find none instead of reading a failed
  // result.
  if (!r) return Json::array();
  // The whole cascade of one permanent delete is expected as the changes of a single operation.
  EXPECT_EQ(r->operations.size(), 1u);
  return r->operations[0]["changes"];
}

// The ids of the delete operations of an object, in order.
IdList deleted(const Json& changes, const char* object) {
  // Ids from every matching delete operation are appended in operation order, so a delete split
  // across several operations reads as one list.
  IdList out;
  for (const Json& op : changes)
    if (op["kind"] == "delete" && op["object"] == object)
      for (const Json& id : op["ids"]) out.push_back(id);
  return out;
}

// Each case lets only one check fire if the checks run in order: blank ids are trimmed away before
// the object is looked at, 1001 ids break the limit before the unsupported object is noticed, and
// a missing id is reported ahead of the Trash check.
TEST(PermanentDeletePlan, ChecksInTheirOrder) {
  // isDeleted given as the string "true" does not count as in Trash, and tc is in Trash but has
  // the protected pc beneath it.
  const EntityGraph g = graph_of(R"({
    "bookmarks":[{"_id":"live"},{"_id":"textual","isDeleted":"true"},{"_id":"gone","isDeleted":true}],
    "collections":[{"_id":"w","type":"widget"},{"_id":"tc","isDeleted":true},{"_id":"pc","parent":"tc","isProtected":true},
                   {"_id":"c0","isDeleted":true}],
    "tags":[{"_id":"t"}], "log_book":[{"_id":"l"}]})");
  IdList over;
  for (int i = 0; i < 1001; ++i) over.push_back("x" + std::to_string(i));
  struct Case {
    const char* object;
    IdList ids;
    const char* want;
  } cases[] = {
      {"notes", ids({" ", ""}), "Select at least one item to delete permanently."},
      {"notes", over, "Permanent deletion is limited to 1000 selected items."},
      {"notes", ids({"a"}), "Unsupported permanent delete object: notes"},
      {"bookmarks", ids({"gone", "nope"}), "One or more selected items are no longer available. Sync and retry."},
      {"bookmarks", ids({"gone", "live"}), "Only items already in Trash can be deleted permanently."},
      {"bookmarks", ids({"textual"}), "Only items already in Trash can be deleted permanently."},
      {"collections", ids({"tc"}), "Protected collections cannot be deleted permanently."},
  };
  // The expected text is streamed so that a case which unexpectedly succeeds names itself.
  for (const auto& c : cases) {
    auto r = plan_permanent_delete(g, c.object, c.ids, kNow);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
  // A widget needs no Trash; tags and log entries are deleted wherever they are.
  for (auto [object, id] : {std::pair{"collections", "w"}, {"tags", "t"}, {"log_book", "l"}})
    EXPECT_TRUE(plan_permanent_delete(g, object, ids({id}), kNow)) << object;
}

// Padded, repeated and blank ids collapse to the single id b, and a bookmark with no dependents
// yields one delete change inside one permanentDelete operation.
TEST(PermanentDeletePlan, ASingleUnreferencedBookmark) {
  const EntityGraph g = graph_of(R"({"bookmarks":[{"_id":"b","isDeleted":true}]})");
  auto r = plan_permanent_delete(g, "bookmarks", ids({" b ", "b", ""}), kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::write_value(r->operations),
            R"([{"changes":[{"ids":["b"],"kind":"delete","object":"bookmarks"}],"ids":["b"],"kind":"permanentDelete","object":"bookmarks"}])");
  // The count is the one deleted bookmark, not the three ids sent.
  EXPECT_EQ(r->count, 1u);
}

// From top: sub is its child through the padded parent " top ", b1 and b2 sit in the two
// collections, h1 highlights b1 and h2 highlights h1, a1 annotates h2 with a2 and a3 as nested
// replies, and l1 logs b2 with l2 and l3 chained after it, l3 through parentLogId since its logId
// is empty. keep, keep2, b9, a4 and l4 hang off survivors and stay.
TEST(PermanentDeletePlan, CollectionCascadeReachesEveryDependentRecord) {
  const EntityGraph g = graph_of(R"({
    "collections":[{"_id":"top","isDeleted":true},{"_id":"sub","parent":" top "},{"_id":"keep","pinnedToTop":{"bookmarks":["b1","b9"],"collections":["sub","keep2"]}},{"_id":"keep2"}],
    "bookmarks":[{"_id":"b1","parent":"top"},{"_id":"b2","parent":"sub ","isDeleted":false},
                 {"_id":"h1","objectType":"highlight","bookmarkId":"b1"},{"_id":"h2","objectType":"highlight","bookmarkId":"h1"},
                 {"_id":"b9","parent":"keep","pinnedCollections":["sub","keep"]}],
    "annotations":[{"_id":"a1","highlightId":"h2"},{"_id":"a2","parent":"a1"},{"_id":"a3","parent":"a2"},{"_id":"a4","bookmarkId":"b9"}],
    "log_book":[{"_id":"l1","bookmarkId":"b2"},{"_id":"l2","logId":"l1"},{"_id":"l3","logId":"","parentLogId":"l2"},{"_id":"l4"}],
    "backlinks":[{"_id":"k1","sourceId":"sub","targetId":"x"},{"_id":"k2","sourceId":"x","targetId":"h2"},{"_id":"k3","sourceId":"l1","targetId":"a1"}],
    "settings":{"collections":{"defaultCollection":"sub"},"extension":{"defaultCollection":"top"},
                "uiState":{"openCollections":["top","keep"],"preview":{"pane":{"top":["b1","b9"],"bottom":[]},"activeTabId":{"top":"b1"},"tabs":{"h1":{}}}},
                "sidebar":{"pinned":{"collections":["keep"],"tags":["zz"," zz"]}}}})");
  auto r = plan_permanent_delete(g, "collections", ids({"top"}), kNow);
  const Json changes = changes_of(r);
  EXPECT_EQ(deleted(changes, "collections"), ids({"sub", "top"}));
  // The bookmark filed under "sub " is found through its normalized parent.
  EXPECT_EQ(deleted(changes, "bookmarks"), ids({"b1", "b2", "h1", "h2"}));
  EXPECT_EQ(deleted(changes, "annotations"), ids({"a1", "a2", "a3"}));
  EXPECT_EQ(deleted(changes, "log_book"), ids({"l1", "l2", "l3"}));
  // k3 joins a deleted log entry to a deleted annotation yet is not expected among the deletions;
  // only k1 and k2, which touch sub and h2, are.
  EXPECT_EQ(deleted(changes, "backlinks"), ids({"k1", "k2"}));
  // The count adds deleted collections, bookmarks and annotations, 2 + 4 + 3 = 9; log entries and
  // backlinks are not counted.
  EXPECT_EQ(r->count, 2u + 4u + 3u);

  // Patches to surviving records are matched as substrings of the serialized changes, so their
  // place among the deletions does not matter.
  const std::string text = json::write_value(changes);
  // b9 survives and loses the deleted collection from its pins.
  EXPECT_NE(text.find(R"({"ids":["b9"],"kind":"patch","object":"bookmarks","patch":{"arrayOperation":{"action":"remove","field":"pinnedCollections","values":["sub","top"]})"), std::string::npos) << text;
  // keep's pins lose the deleted b1 and sub while b9 and keep2 remain.
  EXPECT_NE(text.find(R"({"id":"keep","patch":{"pinnedToTop":{"bookmarks":["b9"],"collections":["keep2"]})"), std::string::npos) << text;
  // top leaves openCollections, b1 leaves the top pane, that pane's active tab moves from b1 to
  // the remaining b9, and the tab keyed by the deleted h1 becomes null.
  EXPECT_NE(text.find(R"({"key":"uiState","kind":"setting","value":{"openCollections":["keep"],"preview":{"activeTabId":{"top":"b9"},"pane":{"bottom":[],"top":["b9"]},"tabs":{"h1":null}}}})"), std::string::npos) << text;
  // Both default collections named deleted ones, sub and top, and are cleared to null.
  EXPECT_NE(text.find(R"({"key":"collections","kind":"setting","value":{"defaultCollection":null}})"), std::string::npos);
  EXPECT_NE(text.find(R"({"key":"extension","kind":"setting","value":{"defaultCollection":null}})"), std::string::npos);
  EXPECT_EQ(text.find(R"("key":"sidebar")"), std::string::npos);  // tags untouched: no tag deleted
}

// Deleting A, B and top: kid climbs past A and B to C, while kid2 has no surviving ancestor and
// gets parent "0". The bookmarks tagged A are patched, not deleted.
TEST(PermanentDeletePlan, TagsReparentChildrenAndLeaveBookmarks) {
  Json spec = j(R"({"tags":[{"_id":"A","parent":"B"},{"_id":"B","parent":"C"},{"_id":"C"},{"_id":"kid","parent":"A"},{"_id":"top"},{"_id":"kid2","parent":"top"}],
                   "settings":{"uiState":{"openTags":["A","C"]},"privacy":{"privateMode":false,"privateData":{"tags":["A"]}}},
                   "bookmarks":[]})");
  for (int i = 0; i < 2500; ++i)
    spec["bookmarks"].push_back({{"_id", "b" + std::to_string(10000 + i)}, {"tags", {"x", "A"}}});
  EntityGraph g = graph_of(spec);
  // A is listed in privateData while privateMode is false, so the plan refuses; with it set true
  // the same request goes through.
  EXPECT_EQ(plan_permanent_delete(g, "tags", ids({"A", "B", "top"}), kNow).error().text(),
            "Unlock private mode because permanent deletion affects private content.");
  g.settings["privacy"]["privateMode"] = true;
  auto r = plan_permanent_delete(g, "tags", ids({"A", "B", "top"}), kNow);
  const Json changes = changes_of(r);
  // Changes come in a fixed order: bookmark patches in batches of 1000, 1000 and 500, then child
  // re-parenting, the privacy and uiState settings, then the tag deletion.
  ASSERT_GE(changes.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(changes[i]["kind"], "patch");
    EXPECT_EQ(changes[i]["ids"].size(), i < 2 ? 1000u : 500u);
    // Each batch removes every deleted tag id, not only the A the bookmarks carry.
    EXPECT_EQ(changes[i]["patch"]["arrayOperation"]["values"], j(R"(["A","B","top"])"));
  }
  EXPECT_EQ(json::write_value(changes[3]["items"]),
            R"([{"id":"kid","patch":{"parent":"C","updatedAt":")" + std::string(kNow) +
                R"("}},{"id":"kid2","patch":{"parent":"0","updatedAt":")" + kNow + R"("}}])");
  // A drops out of privateData; privateMode itself is not part of the written value.
  EXPECT_EQ(json::write_value(changes[4]), R"({"key":"privacy","kind":"setting","value":{"privateData":{"tags":[]}}})");
  EXPECT_EQ(json::write_value(changes[5]), R"({"key":"uiState","kind":"setting","value":{"openTags":["C"]}})");
  EXPECT_EQ(deleted(changes, "tags"), ids({"A", "B", "top"}));
  // Only the three deleted tags count; patched bookmarks and re-parented tags do not.
  EXPECT_EQ(r->count, 3u);
}

// privateMode is absent here, which the plan treats as locked; each refusal below reaches private
// content by a different path.
TEST(PermanentDeletePlan, PrivateContentWhileLocked) {
  const char* base = R"({"bookmarks":[{"_id":"pb","isDeleted":true},{"_id":"inpc","isDeleted":true,"parent":"pc2"},
                                      {"_id":"ok","isDeleted":true},{"_id":"pinner","pinnedCollections":["tc"]}],
                        "collections":[{"_id":"pc"},{"_id":"pc2","parent":"pc"},{"_id":"tc","isDeleted":true}],
                        "log_book":[{"_id":"l","bookmarkId":"pb"}],
                        "settings":{"privacy":{"privateData":{"bookmarks":["pb","pinner"],"collections":["pc"]}}}})";
  const EntityGraph g = graph_of(base);
  const char* refusal = "Unlock private mode because permanent deletion affects private content.";
  EXPECT_EQ(plan_permanent_delete(g, "bookmarks", ids({"pb"}), kNow).error().text(), refusal);
  // inpc lies in pc2, whose parent pc is private, so privacy is inherited down the collection
  // tree.
  EXPECT_EQ(plan_permanent_delete(g, "bookmarks", ids({"inpc"}), kNow).error().text(), refusal);
  // The log entry is private through the bookmark it belongs to.
  EXPECT_EQ(plan_permanent_delete(g, "log_book", ids({"l"}), kNow).error().text(), refusal);
  // Deleting tc would patch pinner's pinnedCollections, and pinner is private, so the delete is
  // refused though tc itself is not private.
  EXPECT_EQ(plan_permanent_delete(g, "collections", ids({"tc"}), kNow).error().text(), refusal);  // the pinner
  EXPECT_TRUE(plan_permanent_delete(g, "bookmarks", ids({"ok"}), kNow));
}

// With only gone passed as a deleted bookmark, c is patched for its repeated k and e for its
// padded entry, while d, having no pins, yields no item.
TEST(SettingsCleanup, OnlyChangedListsAndOnlyTheirBranches) {
  const EntityGraph g = graph_of(R"({"collections":[{"_id":"c","pinnedToTop":{"bookmarks":["k","k"],"collections":[]}},{"_id":"d"},
                                                   {"_id":"e","pinnedToTop":{"bookmarks":[" gone "],"collections":["c"]}}],
    "settings":{"sidebar":{"pinned":{"collections":["c"],"tags":["t"]},"width":3}}})");
  // A repeated entry is cleaned even when nothing it names is deleted; an
  // entry padded around a deleted id is compared as stored and kept trimmed.
  Json items = pinned_to_top_items(g.collections(), {}, {"gone"}, kNow);
  EXPECT_EQ(json::write_value(items),
            R"([{"id":"c","patch":{"pinnedToTop":{"bookmarks":["k"],"collections":[]},"updatedAt":")" +
                std::string(kNow) + R"("}},{"id":"e","patch":{"pinnedToTop":{"bookmarks":["gone"],"collections":["c"]},"updatedAt":")" +
                kNow + R"("}}])");
  Json ops = Json::array();
  // Only the tags branch of pinned is written; the unchanged collections list and width stay out
  // of the value.
  settings_cleanup_operations(ops, g, {}, {}, {"t"});
  EXPECT_EQ(json::write_value(ops), R"([{"key":"sidebar","kind":"setting","value":{"pinned":{"tags":[]}}}])");
  Json none = Json::array();
  // With no settings stored there is nothing to clean, even with a deleted id of each kind.
  settings_cleanup_operations(none, graph_of("{}"), {"b"}, {"c"}, {"t"});
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tavrenlok::mutation_plans
