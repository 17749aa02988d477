// Cleanup and merge plans on small graphs: what counts as used, children
// before parents, cycles, batches of 1000; the merge validation in its
// order, the reference rewrites (bookmarks, highlights, children, pins,
// queries, backlinks, settings) and private mode.
#include <gtest/gtest.h>

#include "mutation_plans/helpers.h"
#include "mutation_plans/plan_test_support.h"
#include "mutation_plans/plans.h"

namespace tavrenlok::mutation_plans {
namespace {

using namespace testing;

// The ids of the last operation, which is the delete; empty when planning failed or planned
// nothing.
IdList removed(const Result<Plan>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  if (!r || r->operations.empty()) return {};
  IdList out;
  for (const Json& id : r->operations.back()["ids"]) out.push_back(id);
  return out;
}

TEST(CleanupPlan, WhatIsUsedStays) {
  // Each kept collection has a use: a bookmark even if deleted (holdsTrash), a bookmark pin
  // (pinnedBy), a child holding a bookmark (kept), favorite, public, smart, pinning or being
  // pinned, a default or sidebar setting, a backlink source, a parent loop (loop1, loop2), or
  // private data while private mode is off (priv and its child).
  EntityGraph g = graph_of(R"({
    "collections":[
      {"_id":"empty"},{"_id":"holdsTrash"},{"_id":"pinnedBy"},{"_id":"parentOnly"},{"_id":"childEmpty","parent":"parentOnly"},
      {"_id":"kept"},{"_id":"keptChild","parent":"kept"},{"_id":"keptSibling","parent":"kept"},
      {"_id":"fav","isFavorite":true},{"_id":"pub","visibility":"public"},{"_id":"smart","type":"smartCollection","query":"tag:tq"},
      {"_id":"pins","pinnedToTop":{"collections":["pinnedTop"]}},{"_id":"pinnedTop"},{"_id":"def"},{"_id":"ext"},{"_id":"side"},
      {"_id":"linked"},{"_id":"loop1","parent":"loop2"},{"_id":"loop2","parent":"loop1"},{"_id":"underLoop","parent":"loop1"},
      {"_id":"priv"},{"_id":"privKid","parent":"priv"}],
    "bookmarks":[{"_id":"b1","parent":"holdsTrash","isDeleted":true},{"_id":"b2","pinnedCollections":["pinnedBy"]},
                 {"_id":"b3","parent":"keptChild"},{"_id":"b4","tags":["used"]}],
    "tags":[{"_id":"used"},{"_id":"unused"},{"_id":"parentTag"},{"_id":"childTag","parent":"parentTag"},
            {"_id":"tq"},{"_id":"tqx"},{"_id":"linkTag"},{"_id":"usedParent"},{"_id":"usedKid","parent":"usedParent","isFavorite":true}],
    "backlinks":[{"_id":"k1","sourceType":"collections","sourceId":"linked","targetType":"tag","targetId":"linkTag"}],
    "settings":{"collections":{"defaultCollection":"def"},"extension":{"defaultCollection":"ext"},
                "sidebar":{"pinned":{"collections":["side"]}},
                "privacy":{"privateData":{"collections":["priv","gone"],"tags":["unused"]}},
                "uiState":{"openCollections":["empty","kept","kept"]}}})");
  auto c = plan_cleanup(g, "collections");
  // Children go before parents: parentOnly goes once its only child childEmpty does, keptSibling
  // goes though its sibling stays, and underLoop goes though its parents loop. Ids come sorted.
  EXPECT_EQ(removed(c), ids({"childEmpty", "empty", "keptSibling", "parentOnly", "underLoop"}));
  EXPECT_FALSE(c->has_more);
  EXPECT_EQ(c->count, 5u);
  // The first operation carries the same ids as the final delete.
  EXPECT_EQ(c->operations[0]["ids"], c->operations.back()["ids"]);
  // Private list unchanged (no removed id, no junk); the open list loses
  // "empty" and the repeat.
  ASSERT_EQ(c->operations.size(), 3u);
  // The setting value holds only the rewritten openCollections list.
  EXPECT_EQ(json::write_value(c->operations[1]),
            R"({"key":"uiState","kind":"setting","value":{"openCollections":["kept"]}})");

  // parentTag goes after its only child; usedParent stays through its favorite child usedKid, and
  // linkTag stays as a backlink target.
  EXPECT_EQ(removed(plan_cleanup(g, "tags")), ids({"childTag", "parentTag", "tqx"}));  // "tq" in a query; "unused" private
  // With private mode on, private data keeps nothing: "unused" goes, and the privacy setting is
  // written with just its tags list, now empty.
  g.settings["privacy"]["privateMode"] = true;
  auto tags = plan_cleanup(g, "tags");
  EXPECT_EQ(removed(tags), ids({"childTag", "parentTag", "tqx", "unused"}));
  EXPECT_EQ(json::write_value(tags->operations[1]),
            R"({"key":"privacy","kind":"setting","value":{"privateData":{"tags":[]}}})");
  // Object names match exactly, so "Tags" is refused like "notes".
  for (const char* bad : {"notes", "Tags"})
    EXPECT_EQ(plan_cleanup(g, bad).error().text(), std::string("Unsupported cleanup object: ") + bad);
  // A protected tag stays, and with nothing to remove the plan has no operations, not even a
  // guard.
  auto nothing = plan_cleanup(graph_of(R"({"tags":[{"_id":"a","isProtected":true}]})"), "tags");
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->operations.empty());
}

// The 1500 ids t10000..t11499 all have five digits, so sorted order is numeric; t10000's parent
// "0" is not a tag.
TEST(CleanupPlan, BatchesOfAThousandChildrenFirst) {
  Json spec = {{"tags", Json::array()}};
  for (int i = 0; i < 1500; ++i) {
    // A chain: each tag is the parent of the next, so the deepest goes first.
    spec["tags"].push_back({{"_id", "t" + std::to_string(10000 + i)},
                            {"parent", i ? "t" + std::to_string(10000 + i - 1) : "0"}});
  }
  const EntityGraph g = graph_of(spec);
  // Only 1000 go in one plan, deepest first: t11499 down to t10500, leaving t10000..t10499 for a
  // later plan, hence has_more.
  auto first = plan_cleanup(g, "tags");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->has_more);
  EXPECT_EQ(first->count, 1000u);
  EXPECT_EQ(first->operations[0]["ids"][0], "t11499");
  EXPECT_EQ(first->operations.back()["ids"][999], "t10500");
}

// The library shared by the merge tests: s2 and kid hang under s1, grand under kid and inner under
// s2; loopA and loopB form a cycle; privateMode is on, with p1 and p2 private.
const char* kMergeLibrary = R"({
  "tags":[{"_id":"t"},{"_id":"s1"},{"_id":"s2","parent":"s1"},{"_id":"kid","parent":"s1"},{"_id":"grand","parent":"kid"},
          {"_id":"inner","parent":"s2"},{"_id":"p1"},{"_id":"p2"},{"_id":"loopA","parent":"loopB"},{"_id":"loopB","parent":"loopA"}],
  "collections":[
    {"_id":"T","parent":"P","pinnedToTop":{"bookmarks":["x0"],"collections":["a"]}},
    {"_id":"S","pinnedToTop":{"bookmarks":["x","x0"],"collections":["b","S2"]}},{"_id":"S2"},
    {"_id":"P","pinnedToTop":{"collections":["S","c"]}},{"_id":"O","pinnedToTop":{"collections":["S","c"]}},
    {"_id":"child","parent":"S"},{"_id":"q","type":"smartCollection","query":"tag:s1 OR tag:s10 OR col:S"},
    {"_id":"prot","isProtected":true},{"_id":"trashed","isDeleted":true},{"_id":"in","parent":"S"}],
  "bookmarks":[
    {"_id":"b1","tags":["s1","t"]},{"_id":"b2","tags":["s1","x","s2"]},{"_id":"b3","tags":[" s1"]},
    {"_id":"h1","objectType":"highlight","tags":["s2"],"parent":"S","pinnedCollections":["S2","Z"]},
    {"_id":"f1","parent":"S","pinnedCollections":["S2"]}],
  "backlinks":[
    {"_id":"k1","sourceType":"tag","sourceId":"s1","targetType":"tag","targetId":"t"},
    {"_id":"k2","sourceType":"tag","sourceId":"s1","targetType":"collection","targetId":"c"},
    {"_id":"k3","sourceType":"tags","sourceId":"s2","targetType":"collection","targetId":"c"},
    {"_id":"k4","sourceType":"collection","sourceId":"s1","targetType":"tag","targetId":"x"}],
  "settings":{"sidebar":{"pinned":{"tags":["s1","t","x"]},"width":2},"uiState":{"openTags":["s2","t"]},
              "privacy":{"privateMode":true,"privateData":{"tags":["p1","p2"]}}}
})";

// Each case breaks one rule, and the expected message shows which check answers first.
TEST(MergeValidation, RefusalsInOrder) {
  const EntityGraph g = graph_of(kMergeLibrary);
  // " t " trims to a second "t", leaving one tag; the target must match a selected id as given, so
  // " t" and the empty text fail; inner sits under s2 under s1; loopA's parent chain loops and is
  // refused like a source branch; prot is a protected source; p1 is private and t is not; trashed
  // is deleted and takes no items.
  struct Case {
    const char* object;
    IdList selected;
    const char* target;
    const char* want;
  } cases[] = {
      {"tags", ids({"t", " t "}), "t", "Select at least two tags to merge."},
      {"collections", ids({"1", "2", "3", "4", "5", "6"}), "1", "Merge at most five collections at a time."},
      {"tags", ids({" t", "s1"}), " t", "Choose one selected item as the merge target."},
      {"tags", ids({"t", "s1"}), "", "Choose one selected item as the merge target."},
      {"tags", ids({"t", "nope"}), "t", "One or more selected tags are no longer available. Refresh and try again."},
      {"tags", ids({"s1", "inner"}), "inner", "The merge target cannot be inside a source branch."},
      {"tags", ids({"t", "loopA"}), "loopA", "The merge target cannot be inside a source branch."},
      {"collections", ids({"T", "prot"}), "T", "Protected collections cannot be removed by a merge."},
      {"tags", ids({"t", "p1"}), "t", "Private and non-private tags cannot be merged together."},
      {"collections", ids({"trashed", "S2"}), "trashed", "Items cannot be moved into this collection."},
  };
  for (const auto& c : cases) {
    auto r = std::string(c.object) == "tags" ? plan_tag_merge(g, c.selected, c.target, kNow)
                                             : plan_collection_merge(g, c.selected, c.target, kNow);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
  EXPECT_TRUE(plan_collection_merge(g, ids({"prot", "S2"}), "prot", kNow));  // a protected target is fine
  // With private mode off, merging private tags asks for an unlock; with it on, as in the shared
  // library, the same merge plans.
  EntityGraph locked = graph_of(kMergeLibrary);
  locked.settings["privacy"]["privateMode"] = false;
  EXPECT_EQ(plan_tag_merge(locked, ids({"p1", "p2"}), "p1", kNow).error().text(),
            "Unlock private mode before merging private tags.");
  EXPECT_TRUE(plan_tag_merge(g, ids({"p1", "p2"}), "p1", kNow));
}

// Merging s1 and s2 into t: b3's tag " s1" is no match, grand is not a direct child, and k4 is
// left out because its end named s1 is typed "collection".
TEST(TagMerge, RewritesEveryReference) {
  const EntityGraph g = graph_of(kMergeLibrary);
  auto r = plan_tag_merge(g, ids({"s1", "t", "s2"}), "t", kNow);
  ASSERT_TRUE(r) << r.error().text();
  const std::string now(kNow);
  const std::string text = json::write_value(r->operations);
  // Operation 0 guards the merge with the affected ids, operation 1 adds t to the bookmarks' tags
  // as an array add, and operation 3 moves the sources' children under t.
  EXPECT_EQ(json::write_value(r->operations[0]),
            R"({"affected":{"backlinks":["k1","k2","k3"],"bookmarks":["b1","b2","h1"],"children":["inner","kid"],"smartCollections":["q"]},"ids":["s1","s2"],"kind":"mergeGuard","object":"tags","targetId":"t"})");
  EXPECT_EQ(json::write_value(r->operations[1]),
            R"({"ids":["b1","b2","h1"],"kind":"patch","object":"bookmarks","patch":{"arrayOperation":{"action":"add","field":"tags","values":["t"]},"updatedAt":")" + now + R"("}})");
  EXPECT_EQ(json::write_value(r->operations[3]),
            R"({"ids":["inner","kid"],"kind":"patch","object":"tags","patch":{"parent":"t","updatedAt":")" + now + R"("}})");
  // Whole ids only: "s10" stays.
  EXPECT_NE(text.find(R"({"id":"q","patch":{"query":"tag:t OR tag:s10 OR col:S")"), std::string::npos) << text;
  // k1 becomes a self-link; k2 and k3 differ in their type words and both stay.
  EXPECT_NE(text.find(R"({"items":[{"id":"k2","patch":{"sourceId":"t"}},{"id":"k3","patch":{"sourceId":"t"}}],"kind":"patchEach","object":"backlinks"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"ids":["k1"],"kind":"delete","object":"backlinks"})"), std::string::npos) << text;
  // Pinned tags hold t once, and the value carries only the pinned list, not the sidebar's width.
  EXPECT_NE(text.find(R"({"key":"sidebar","kind":"setting","value":{"pinned":{"tags":["t","x"]}}})"), std::string::npos) << text;
  // s2 turns into t, which is already open, so one t remains.
  EXPECT_NE(text.find(R"({"key":"uiState","kind":"setting","value":{"openTags":["t"]}})"), std::string::npos) << text;
  // The last operation deletes the sources.
  EXPECT_EQ(json::write_value(r->operations.back()), R"({"ids":["s1","s2"],"kind":"delete","object":"tags"})");
}

// k9 and k2 would both become links from t to c; k5 points at tag a and moves to t; k7's source is
// typed collection and stays.
TEST(TagMerge, BacklinksCollapseIntoOneLink) {
  const char* spec = R"({"tags":[{"_id":"t"},{"_id":"a"},{"_id":"b"}],
    "backlinks":[{"_id":"k9","sourceType":"tag","sourceId":"a","targetType":"collection","targetId":"c"},
                 {"_id":"k2","sourceType":"tag","sourceId":"b","targetType":"collection","targetId":"c"},
                 {"_id":"k5","sourceType":"collection","sourceId":"d","targetType":"tag","targetId":"a"},
                 {"_id":"k7","sourceType":"collection","sourceId":"a","targetType":"tag","targetId":"x"}]})";
  auto r = plan_tag_merge(graph_of(spec), ids({"t", "a", "b"}), "t", kNow);
  ASSERT_TRUE(r) << r.error().text();
  std::string text = json::write_value(r->operations);
  // The smaller id keeps the merged link; a collection typed end is not a tag.
  EXPECT_NE(text.find(R"({"items":[{"id":"k2","patch":{"sourceId":"t"}},{"id":"k5","patch":{"targetId":"t"}}],"kind":"patchEach","object":"backlinks"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"ids":["k9"],"kind":"delete","object":"backlinks"})"), std::string::npos) << text;

  // A link the target already has wins over both.
  Json with_existing = j(spec);
  with_existing["backlinks"].push_back(j(R"({"_id":"k8","sourceType":"tag","sourceId":"t","targetType":"collection","targetId":"c"})"));
  r = plan_tag_merge(graph_of(with_existing), ids({"t", "a", "b"}), "t", kNow);
  ASSERT_TRUE(r);
  text = json::write_value(r->operations);
  // So both k2 and k9 are deleted and k8 remains.
  EXPECT_NE(text.find(R"({"ids":["k2","k9"],"kind":"delete","object":"backlinks"})"), std::string::npos) << text;
}

// Merging S and S2 into T: f1 and h1 move out of S and lose their S2 pins, child and in move under
// T, and no backlink is touched.
TEST(CollectionMerge, MovesContentsPinsAndHighlights) {
  const EntityGraph g = graph_of(kMergeLibrary);
  auto r = plan_collection_merge(g, ids({"T", "S", "S2"}), "T", kNow);
  ASSERT_TRUE(r) << r.error().text();
  const std::string text = json::write_value(r->operations);
  EXPECT_EQ(json::write_value(r->operations[0]["affected"]),
            R"({"backlinks":[],"bookmarkParents":["f1","h1"],"bookmarkPins":["f1","h1"],"children":["child","in"],"smartCollections":["q"]})");
  // O drops its pin of S while P, T's parent, gets T in its place; each patched pinnedToTop gains
  // an empty bookmarks list.
  EXPECT_NE(text.find(R"({"id":"O","patch":{"pinnedToTop":{"bookmarks":[],"collections":["c"]})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"id":"P","patch":{"pinnedToTop":{"bookmarks":[],"collections":["T","c"]})"), std::string::npos) << text;
  // T takes S's pins after its own, x0 only once, and the source S2 is not pinned.
  EXPECT_NE(text.find(R"({"id":"T","patch":{"pinnedToTop":{"bookmarks":["x0","x"],"collections":["a","b"]})"), std::string::npos) << text;
  // Only the col: term changes in the query; tag: terms stay.
  EXPECT_NE(text.find(R"("query":"tag:s1 OR tag:s10 OR col:T")"), std::string::npos) << text;
  EXPECT_EQ(json::write_value(r->operations.back()), R"({"ids":["S","S2"],"kind":"delete","object":"collections"})");
}

// Without privateMode in the settings, b2 (tagged s1) and child (inside S) are private, so both
// merges are refused until private mode is on.
TEST(Merge, PrivateContentWhileLocked) {
  EntityGraph g = graph_of(kMergeLibrary);
  g.settings["privacy"] = j(R"({"privateData":{"bookmarks":["b2"],"collections":["child"]}})");
  EXPECT_EQ(plan_tag_merge(g, ids({"t", "s1"}), "t", kNow).error().text(),
            "Unlock private mode because this merge affects private content.");
  EXPECT_EQ(plan_collection_merge(g, ids({"T", "S"}), "T", kNow).error().text(),
            "Unlock private mode because this merge affects private content.");
  g.settings["privacy"]["privateMode"] = true;
  EXPECT_TRUE(plan_tag_merge(g, ids({"t", "s1"}), "t", kNow));
}

}  // namespace
}  // namespace tavrenlok::mutation_plans
