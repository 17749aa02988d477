// The graph load against a real library database, and the shared helpers'
// edge cases: trimming, parents, walks over cycles, runs of 1000,
// re-parenting past removed and cyclic ancestors.
#include <gtest/gtest.h>

#include "mutation_plans/helpers.h"
#include "mutation_plans/plan_test_support.h"
#include "mutation_plans/privacy.h"
#include "mutations/test_library.h"

namespace tavrenlok::mutation_plans {
namespace {

using namespace testing;
namespace fx = mutations::fixture;
using cloud_data::RecordTable;

// Seeds live rows in odd shapes and checks what the lazy load keeps: flags come only from boolean
// true, tag entries are kept only when they are texts and are not trimmed, and extra members such
// as title are dropped.
TEST(EntityGraph, LoadsTheMembersThePlansReadAndTheSettings) {
  sqlite::Database db = fx::open_memory_library();
  fx::seed(db, RecordTable::Live, "bookmarks",
           j(R"({"_id":"b1","parent":"c1","isDeleted":true,"isArchived":"true","tags":["t1",7," t2"],"title":"x"})"));
  fx::seed(db, RecordTable::Live, "collections",
           j(R"({"_id":"c1","isProtected":true,"type":"widget","pinnedToTop":{"bookmarks":["b1"]},"query":"t1"})"));
  fx::seed(db, RecordTable::Live, "user_settings", j(R"({"_id":"uiState","key":"uiState","value":{"openTags":["t1"]}})"));
  // This row has no key, so its row id names the setting.
  fx::seed(db, RecordTable::Live, "user_settings", j(R"({"_id":"odd","value":3})"));
  // A key with no value stores null.
  fx::seed(db, RecordTable::Live, "user_settings", j(R"({"_id":"bare","key":"bare"})"));
  // notes is not a graph object, so its rows are never read.
  fx::seed(db, RecordTable::Live, "notes", j(R"({"_id":"n1"})"));
  // This tag is seeded only in the Base table, and tags().empty() below shows that it is not among
  // the records read.
  fx::seed(db, RecordTable::Base, "tags", j(R"({"_id":"confirmed-only"})"));

  auto g = load_entity_graph(db);
  ASSERT_TRUE(g) << g.error().text();
  const Record& b = g->bookmarks().at("b1");
  EXPECT_EQ(*b.id(), "b1");
  EXPECT_EQ(*b.parent(), "c1");
  EXPECT_TRUE(b.flag(kIsDeleted));
  EXPECT_FALSE(b.flag(kIsArchived));  // a text is not the boolean
  EXPECT_EQ(*b.tags, ids({"t1", " t2"}));
  const Record& c = g->collections().at("c1");
  EXPECT_TRUE(c.flag(kIsProtected));
  EXPECT_EQ(*c.text(Member::Type), "widget");
  EXPECT_EQ(*c.text(Member::Query), "t1");
  EXPECT_EQ(c.pinned_to_top, j(R"({"bookmarks":["b1"]})"));
  EXPECT_TRUE(g->tags().empty());
  EXPECT_EQ(g->settings.at("uiState"), j(R"({"openTags":["t1"]})"));
  EXPECT_EQ(g->settings.at("odd"), 3);
  EXPECT_TRUE(g->settings.at("bare").is_null());
  EXPECT_TRUE(g->records("notes").empty());

  auto whole = load_whole_entity_graph(db);
  ASSERT_TRUE(whole) << whole.error().text();
  // The one-statement load must agree with the lazy one on every object and on the settings.
  for (const char* object : {"bookmarks", "tags", "collections", "annotations", "log_book", "backlinks"})
    EXPECT_EQ(whole->records(object).size(), g->records(object).size()) << object;
  EXPECT_EQ(whole->settings, g->settings);

  // One row that is not JSON fails the read of its object, and with it
  // the plan that asked for it.
  ASSERT_TRUE(db.exec("INSERT INTO canonical_entities(object,id,data) VALUES ('tags','bad','{oops')"));
  // The single statement meets the bad row and fails outright, while the lazy graph opens fine and
  // fails only when tags are first read.
  EXPECT_FALSE(load_whole_entity_graph(db));
  auto lazy = load_entity_graph(db);
  ASSERT_TRUE(lazy);
  // status() is still fine right after opening, because no records have been read yet.
  EXPECT_TRUE(lazy->status());
  EXPECT_TRUE(lazy->tags().empty());
  EXPECT_FALSE(lazy->status());
}

TEST(GraphHelpers, IdsAndParents) {
  // Trims each id, drops empty ones and keeps the first copy of each id in input order.
  EXPECT_EQ(dedupe_trimmed_ids(ids({" a", "a ", "", "b", "a"})), ids({"a", "b"}));
  EXPECT_EQ(dedupe_trimmed_ids(ids({"\xC2\xA0" "a\xE2\x80\xA8"})), ids({"a"}));  // Unicode spaces
  // After trimming, each of these names the top and normalizes to 0.
  for (const char* p : {"root", " root ", "0", "", "   "}) {
    std::string s(p);
    EXPECT_EQ(normalize_parent_id(&s), "0") << p;
  }
  EXPECT_EQ(normalize_parent_id(nullptr), "0");
  std::string padded = " abc ";
  EXPECT_EQ(normalize_parent_id(&padded), "abc");
  // A parent that is not a text counts as missing.
  EXPECT_EQ(normalized_parent(Record::from_json(j(R"({"parent":5})"))), "0");

  const IdSet excluded{" y"};
  // With " y" excluded, the padded entry goes; with no exclusions it survives trimmed to y. The
  // duplicate x, the number and the empty entry are dropped either way.
  EXPECT_EQ(id_list_without(j(R"(["x"," y","x",7,""])"), &excluded), ids({"x"}));
  EXPECT_EQ(id_list_without(j(R"(["x"," y","x",7,""])"), nullptr), ids({"x", "y"}));
  EXPECT_TRUE(id_list_without(j(R"({"x":1})"), nullptr).empty());
  // Values are compared by their written text, so 1 and 1.0 differ while key order does not
  // matter.
  EXPECT_FALSE(same_json_text(j(R"({"a":1})"), j(R"({"a":1.0})")));
  EXPECT_TRUE(same_json_text(j(R"({"a":1,"b":2})"), j(R"({"b":2,"a":1})")));
}

TEST(GraphHelpers, WalksEndOnCyclesAndIncludeUnknownRoots) {
  const EntityGraph g = graph_of(R"({"collections":[
      {"_id":"a","parent":" root "},{"_id":"b","parent":"a"},{"_id":"c","parent":"b"},
      {"_id":"x","parent":"y"},{"_id":"y","parent":"x"},{"_id":"","parent":"a"},{"key":"k","parent":"a"}]})");
  // " a " is trimmed before the walk, and the records under a that have an empty or missing _id
  // are not part of its subtree.
  EXPECT_EQ(subtree_ids(g.collections(), ids({" a "})), (IdSet{"a", "b", "c"}));
  // The x/y loop ends once both have been seen.
  EXPECT_EQ(subtree_ids(g.collections(), ids({"x"})), (IdSet{"x", "y"}));
  // An unknown root is returned as given, and an empty root is dropped.
  EXPECT_EQ(subtree_ids(g.collections(), ids({"ghost", ""})), (IdSet{"ghost"}));
  // 0 reaches a because a's parent " root " normalizes to the top.
  EXPECT_EQ(subtree_ids(g.collections(), ids({"0"})), (IdSet{"0", "a", "b", "c"}));
  // x and y sit under each other rather than under the top, so a is the only top child.
  EXPECT_EQ(children_by_parent(g.collections()).at("0"), ids({"a"}));
}

TEST(GraphHelpers, RunsOfAThousand) {
  IdList many;
  for (int i = 0; i < 2500; ++i) many.push_back("id" + std::to_string(10000 + i));
  // 2500 ids give runs of 1000, 1000 and 500.
  auto runs = chunk_ids(many);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2].size(), 500u);
  EXPECT_TRUE(chunk_ids({}).empty());

  Json ops = Json::array();
  push_delete_ops(ops, "tags", many);
  // Blank ids produce no operation, so the count stays at three.
  push_delete_ops(ops, "tags", ids({" ", ""}));
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0]["ids"].size(), 1000u);
  // The third delete starts at id12000, the 2001st id, which shows that runs keep the input order.
  EXPECT_EQ(json::write_value(ops[2]).substr(0, 21), R"({"ids":["id12000","id)");

  Json items = Json::array();
  // 1001 items need a second operation that holds a single item, and the empty array adds none.
  for (int i = 0; i < 1001; ++i) items.push_back({{"id", std::to_string(i)}, {"patch", Json::object()}});
  Json each = Json::array();
  push_patch_each_ops(each, "tags", items);
  push_patch_each_ops(each, "tags", Json::array());
  ASSERT_EQ(each.size(), 2u);
  EXPECT_EQ(each[1]["items"].size(), 1u);
}

TEST(GraphHelpers, ReparentingFindsTheNearestSurvivorOrTheTop) {
  const EntityGraph g = graph_of(R"({"tags":[
      {"_id":"A","parent":"B"},{"_id":"B","parent":"C"},{"_id":"C"},
      {"_id":"D","parent":"E"},{"_id":"E"},
      {"_id":"P","parent":"Q"},{"_id":"Q","parent":"P"},
      {"_id":"kid1","parent":"A"},{"_id":"kid2","parent":"D"},{"_id":"kid3","parent":"P"},{"_id":"kid4","parent":"M"}]})");
  // M is in the removed set but has no record.
  const IdSet removed{"A", "B", "D", "E", "P", "Q", "M"};
  std::vector<const Record*> kids;
  for (const char* k : {"kid1", "kid2", "kid3", "kid4"}) kids.push_back(&g.tags().at(k));
  // There is one item per kid, in the order given.
  Json items = reparent_items(kids, removed, g.tags(), kNow);
  std::vector<std::string> parents;
  for (const Json& i : items) parents.push_back(i["patch"]["parent"]);
  // C survives; E has no parent; P and Q loop; M is not a record.
  EXPECT_EQ(parents, ids({"C", "0", "0", "0"}));
}

TEST(PrivateRules, BranchesAndRecords) {
  EntityGraph g = graph_of(R"({
    "collections":[{"_id":"p"},{"_id":"p1","parent":"p"},{"_id":"p2","parent":"p1"},{"_id":"pad","parent":" p"},
                   {"_id":"l1","parent":"l2"},{"_id":"l2","parent":"l1"}],
    "tags":[{"_id":"pt"},{"_id":"pt1","parent":"pt"}],
    "settings":{"privacy":{"privateMode":"true","privateData":{"bookmarks":[" b1 ","b1",7,""],"collections":["p","l1"],"tags":["pt"]}}}})");
  // The text "true" still counts as locked; only the boolean true set below unlocks the mode.
  EXPECT_TRUE(private_mode_locked(g));
  // Entries are trimmed and deduplicated, and non-text and empty entries are dropped.
  EXPECT_EQ(listed_private_ids(g, "bookmarks"), ids({"b1"}));
  // Gives the listed roots with their descendants, including the l1/l2 loop; pad's parent " p" is
  // not matched to p, so pad stays out.
  EXPECT_EQ(private_branch_ids(g, "collections"), (IdSet{"l1", "l2", "p", "p1", "p2"}));
  const PrivateSets p = PrivateSets::of(g);
  // A record is private by its own listed id, or by a parent, a tag or a pinned collection that
  // lies in a private branch.
  EXPECT_TRUE(is_private_record(Record::from_json(j(R"({"_id":"b1"})")), p));
  EXPECT_TRUE(is_private_record(Record::from_json(j(R"({"_id":"z","parent":"p2"})")), p));
  EXPECT_TRUE(is_private_record(Record::from_json(j(R"({"_id":"z","tags":["pt1"]})")), p));
  EXPECT_TRUE(is_private_record(Record::from_json(j(R"({"_id":"z","pinnedCollections":["p1"]})")), p));
  // Without an _id, even a child of p is not private, and a padded parent does not match.
  EXPECT_FALSE(is_private_record(Record::from_json(j(R"({"parent":"p"})")), p));
  EXPECT_FALSE(is_private_record(Record::from_json(j(R"({"_id":"z","parent":" p"})")), p));
  g.settings["privacy"]["privateMode"] = true;
  EXPECT_FALSE(private_mode_locked(g));
  g.settings.clear();
  // With no settings at all the mode counts as locked, yet there are no private branches.
  EXPECT_TRUE(private_mode_locked(g));
  EXPECT_TRUE(private_branch_ids(g, "collections").empty());
}

}  // namespace
}  // namespace tavrenlok::mutation_plans
