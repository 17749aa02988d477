/*
 * Runs evaluate_filter_tree over a small TestLibrary fixture and compares sorted record ids, so
 * expectations do not depend on document id order. The fixture holds three tags, four bookmarks
 * documents (three bookmarks and a highlight h1 on b1), one backlink from b2 to b1, and one
 * annotation on h1. Every evaluation uses today 0. Some tests first call materialize for the
 * fields their leaves read.
 */
#include "query_engine/filter_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "query_engine/test_library.h"

namespace tavrenlok::query_engine {
namespace {

using testing::TestLibrary;

class FilterTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_.add("tags", R"({"_id":"t1","name":"Work"})");
    lib_.add("tags", R"({"_id":"t2","name":"Home"})");
    lib_.add("tags", R"({"_id":"t3","name":"home"})");  // a later tag of the same name wins
    lib_.add("bookmarks", R"({"_id":"b1","title":"Photo walk","tags":["t1","t2"],"type":"article",
        "domain":"a.com","color":"red","note":"hello","createdAt":"2024-01-01T00:00:00Z",
        "dueDate":null,"file":{"dominantColor":"#ff0000"}})");
    lib_.add("bookmarks", R"({"_id":"b2","title":"Cooking notes","tags":["t3"],"type":"recipe",
        "domain":"b.com","color":"blue","note":"   ","createdAt":"2024-02-01T00:00:00Z",
        "task":{"dueDate":"2024-03-01"},"dominantColor":"#00ff00"})");
    lib_.add("bookmarks", R"({"_id":"b3","title":"Walk the dog","type":"note","objectType":"note",
        "domain":"c.com","note":"a note","createdAt":"2024-03-01T00:00:00Z","reminderTime":5,
        "tags":" "})");
    lib_.add("bookmarks", R"({"_id":"h1","objectType":"highlight","bookmarkId":"b1","text":"quoted",
        "createdAt":1700000000,"tags":[]})");
    lib_.add("backlinks", R"({"_id":"l1","sourceId":"b2","targetId":"b1"})");
    lib_.add("annotations", R"({"_id":"a1","highlightId":"h1"})");
  }

  // Maps each document id of the result back to its record id through the fixture and sorts.
  std::vector<std::string> eval(const char* tree) {
    Json t = Json::parse(tree);
    Roaring r = evaluate_filter_tree(lib_.index(), "bookmarks", &t, 0);
    std::vector<std::string> out;
    for (uint32_t d : r) out.push_back(lib_.id_of(d));
    std::sort(out.begin(), out.end());
    return out;
  }

  TestLibrary lib_;
};

using V = std::vector<std::string>;
// The whole bookmarks universe, which every malformed or empty node returns.
const V kAll = {"b1", "b2", "b3", "h1"};

// The domain values a.com and b.com are disjoint, so "xor" (read as an intersection) is empty, and
// "not" is the complement of their union, b3 and h1.
TEST_F(FilterTreeTest, GroupsAndMalformedNodes) {
  const char* a = R"({"field":"domain","value":"a.com"})";
  const char* b = R"({"field":"domain","value":"b.com"})";
  auto group = [&](const char* op) {
    return std::string(R"({"operator":)") + op + R"(,"filters":[)" + a + "," + b + "]}";
  };
  EXPECT_EQ(eval(group("\"OR\"").c_str()), (V{"b1", "b2"}));
  EXPECT_EQ(eval(group("\"xor\"").c_str()), V{});
  EXPECT_EQ(eval(group("\"not\"").c_str()), (V{"b3", "h1"}));
  EXPECT_EQ(eval(R"({"operator":"and","filters":[]})"), kAll);
  EXPECT_EQ(eval(R"({"operator":"not","filters":[]})"), kAll);
  EXPECT_EQ(eval(R"({"operator":"or"})"), kAll);
  EXPECT_EQ(eval(R"({"operator":"and","filters":"x","filter":{"field":"domain","value":"c.com"}})"),
            V{"b3"});
  EXPECT_EQ(eval(R"({"operator":5,"field":"tags","value":"t1"})"), V{"b1"});
  EXPECT_EQ(eval(R"({"query":{"field":"domain","value":"c.com"}})"), V{"b3"});
  // Each tree here has no root, or reaches a leaf without a string field, so nothing is narrowed.
  for (const char* all : {"null", "{}", R"({"query":null})", R"({"other":1})", R"({"field":5})",
                          R"({"condition":"is","operator":"and","filters":[{"value":1}]})", "[1]"})
    EXPECT_EQ(eval(all), kAll) << all;
  EXPECT_EQ(eval(R"({"field":"domain","value":"a.com"})"),
            eval(R"({"field":"domain","condition":"is","value":"a.com"})"));
}

TEST_F(FilterTreeTest, TagsResolveNamesAndReadPostings) {
  EXPECT_EQ(eval(R"({"field":"tags","value":" \"WORK\" "})"), V{"b1"});
  EXPECT_EQ(eval(R"({"field":"tags","value":"home"})"), V{"b2"}) << "t3 is the later tag named home";
  EXPECT_EQ(eval(R"({"field":"tags","value":"t2"})"), V{"b1"}) << "an unknown name is an id";
  EXPECT_EQ(eval(R"({"field":"tags","condition":"includeAllOf","value":["t1","t2"]})"), V{"b1"});
  EXPECT_EQ(eval(R"({"field":"tags","condition":"includesAllOf","value":["t1","t3"]})"), V{});
  EXPECT_EQ(eval(R"({"field":"tags","condition":"includeAllOf","value":[]})"), V{});
  EXPECT_EQ(eval(R"({"field":"tags","condition":"isNotAnyOf","value":[]})"), kAll);
  // The comma text is read as t1 and t3, whose union is {b1, b2}; the complement is {b3, h1}.
  EXPECT_EQ(eval(R"({"field":"tags","condition":"excludeAllOf","value":"t1,t3"})"), (V{"b3", "h1"}));
  // "notIn" is not a negating tags condition, so the plain union for t1 comes back.
  EXPECT_EQ(eval(R"({"field":"tags","condition":"notIn","value":"t1"})"), V{"b1"});
  EXPECT_EQ(eval(R"({"field":"tags_tokens","value":"work"})"), V{}) << "no name resolution";
  EXPECT_EQ(eval(R"({"field":"tags_tokens","value":"T1"})"), V{"b1"});
}

// b3's note sits on a "note" record and b2's is blank, so only b1 qualifies; each inverted form
// returns the other three.
TEST_F(FilterTreeTest, DerivedFlagsAndTheirInversions) {
  lib_.materialize("bookmarks", "note");
  EXPECT_EQ(eval(R"({"field":"withNotes"})"), V{"b1"}) << "blank and note-type notes do not count";
  EXPECT_EQ(eval(R"({"field":"withNotes","value":false})"), (V{"b2", "b3", "h1"}));
  EXPECT_EQ(eval(R"({"field":"withNotes","condition":"isNot","value":true})"), (V{"b2", "b3", "h1"}));
  EXPECT_EQ(eval(R"({"field":"withNotes","condition":"false"})"), (V{"b2", "b3", "h1"}));
  EXPECT_EQ(eval(R"({"field":"withNotes","condition":"notIn","value":true})"), V{"b1"});
  EXPECT_EQ(eval(R"({"field":"withNotes","value":"0"})"), (V{"b2", "b3", "h1"}));
  // b3's blank string and h1's empty array both count as no tags.
  EXPECT_EQ(eval(R"({"field":"withoutTags"})"), (V{"b3", "h1"}));
  EXPECT_EQ(eval(R"({"field":"withHighlights"})"), V{"b1"});
  EXPECT_EQ(eval(R"({"field":"withBacklinks","value":"false"})"), (V{"b2", "b3", "h1"}));
  EXPECT_EQ(eval(R"({"field":"withAnnotation"})"), V{"h1"});
}

// Only b2 has a due date, and it sits under "task"; b1's explicit null does not count. b2 then has
// a reminder through that due date, and b3 through its reminderTime.
TEST_F(FilterTreeTest, DerivedFlagsReadMaterializedFields) {
  lib_.materialize("bookmarks", "dueDate");
  lib_.materialize("bookmarks", "hasReminder");
  EXPECT_EQ(eval(R"({"field":"hasDueDate"})"), V{"b2"}) << "a null dueDate is no due date";
  EXPECT_EQ(eval(R"({"field":"hasReminder"})"), (V{"b2", "b3"}));
}

// The isNot condition is ignored, and the unknown "zz" adds nothing.
TEST_F(FilterTreeTest, LinkLeavesIgnoreTheCondition) {
  EXPECT_EQ(eval(R"({"field":"backlinksByTargetId","condition":"isNot","value":"b1"})"), V{"b2"});
  EXPECT_EQ(eval(R"({"field":"forwardLinksBySourceId","value":["b2","zz"]})"), V{"b1"});
}

TEST_F(FilterTreeTest, GeneralLeavesFromPostingsAndPerDocument) {
  lib_.materialize("bookmarks", "title");
  lib_.materialize("bookmarks", "global");
  EXPECT_EQ(eval(R"({"field":"title","value":"photo dog"})"), (V{"b1", "b3"}));
  // "walk" appears in b1's and b3's titles, so the negated leaf keeps b2 and h1.
  EXPECT_EQ(eval(R"({"field":"title_tokens","condition":"isNot","value":"walk"})"), (V{"b2", "h1"}));
  EXPECT_EQ(eval(R"({"field":"global","value":"QUOTED"})"), V{"h1"}) << "reads the content postings";
  // The comma text is read as two values whose complement is b3 and h1.
  EXPECT_EQ(eval(R"({"field":"domain","condition":"isNot","value":"a.com, b.com"})"), (V{"b3", "h1"}));
  EXPECT_EQ(eval(R"({"field":"color","value":"RED"})"), V{"b1"});
  EXPECT_EQ(eval(R"({"field":"createdAt","condition":"is","value":"2024-02-01"})"), V{"b2"});
  // h1's numeric createdAt falls in 2023, while the three bookmarks fall in 2024.
  EXPECT_EQ(eval(R"({"field":"createdAt_year","value":"2023"})"), V{"h1"});
  // The _id lookup is normalized, so "B2" finds b2.
  EXPECT_EQ(eval(R"({"field":"_id","value":"B2"})"), V{"b2"});
  EXPECT_EQ(eval(R"({"field":"title","condition":"startsWith","value":"walk"})"), V{"b3"});
  // A global condition that is not extracted as a text search (inside "or")
  // reads the materialized text of the whole record.
  EXPECT_EQ(eval(R"({"operator":"or","filters":[{"field":"domain","value":"zz"},
      {"field":"global","condition":"contains","value":"cooking"}]})"), V{"b2"});
  EXPECT_EQ(eval(R"({"field":"content","condition":"doesNotContain","value":"walk"})"),
            (V{"b2", "h1"}));
}

// "in" is an equality, so the leaf unions content postings for the tokens of "CATS, stripes" and
// finds both tags. The "contains" leaf runs per document and finds only the tag carrying
// "stripes".
TEST(FilterTree, GlobalEqualityReadsContentOnObjectsKeptWhole) {
  TestLibrary lib;
  lib.add("tags", R"({"_id":"t1","title":"Big Cats","description":"stripes"})");
  lib.add("tags", R"({"_id":"t2","note":"cats"})");
  Json leaf = Json::parse(R"({"field":"global","condition":"in","value":"CATS, stripes"})");
  EXPECT_EQ(evaluate_filter_tree(lib.index(), "tags", &leaf, 0).cardinality(), 2u);
  Json member = Json::parse(R"({"field":"global","condition":"contains","value":"stripes"})");
  EXPECT_EQ(evaluate_filter_tree(lib.index(), "tags", &member, 0).cardinality(), 1u);
}

// A near colour matches b1, and isNot "ff0000" is its complement. isNot "red" and a non-string
// colour return nothing, as colour_leaf does when it reads no target.
TEST_F(FilterTreeTest, ColourLeaves) {
  lib_.materialize("bookmarks", "imageColor");
  EXPECT_EQ(eval(R"({"field":"imageColor","value":"#fe0000"})"), V{"b1"});
  EXPECT_EQ(eval(R"({"field":"imageColor_tokens","value":{"color":"#fe0000","accuracy":120}})"), V{});
  EXPECT_EQ(eval(R"({"field":"imageColor","condition":"isNot","value":"ff0000"})"),
            (V{"b2", "b3", "h1"}));
  EXPECT_EQ(eval(R"({"field":"imageColor","condition":"isNot","value":"red"})"), V{});
  EXPECT_EQ(eval(R"({"field":"imageColor","value":{"color":[1]}})"), V{});
}

// The duplicate b2, the unknown "zz" and the tag id t1 leave one document; an empty list gives an
// empty bitmap.
TEST_F(FilterTreeTest, DocumentsWithIds) {
  Roaring r = documents_with_ids(lib_.index(), "bookmarks", {"b2", "b2", "zz", "t1"});
  EXPECT_EQ(r.cardinality(), 1u);
  EXPECT_TRUE(documents_with_ids(lib_.index(), "bookmarks", {}).isEmpty());
}

}  // namespace
}  // namespace tavrenlok::query_engine
