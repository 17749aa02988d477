/*
 * Checks the three shape readers of filter_nodes.h against literal JSON trees. Each helper parses
 * a text, runs one function and turns the result into one comparable string, so every expectation
 * is a single literal. The root cases cover null, wrappers, groups and bare values. The split
 * cases form a table whose expected string is the remaining tree's dump followed by " |text" for
 * each extracted text, in order. The field test walks nested "query", "filters" and "filter"
 * members.
 */
#include "query_engine/filter_nodes.h"

#include <gtest/gtest.h>

namespace tavrenlok::query_engine {
namespace {

Json node_json(const char* text) { return Json::parse(text); }

// A missing root prints as "none", which cannot clash with a root string, because a dumped string
// keeps its quotes ("x" prints as "\"x\"").
std::string root_of(const char* text) {
  Json v = node_json(text);
  const Json* r = filter_tree_root(v);
  return r ? r->dump() : "none";
}

TEST(FilterTreeRoot, PicksTheNodeToEvaluate) {
  EXPECT_EQ(root_of("null"), "none");
  EXPECT_EQ(root_of("{}"), "none");
  EXPECT_EQ(root_of(R"({"query":null})"), "none");
  EXPECT_EQ(root_of(R"({"other":1})"), "none");
  EXPECT_EQ(root_of(R"({"query":{"field":"a"}})"), R"({"field":"a"})");
  // "query" wins over "field": a wrapper whose "query" is not null yields that member even when it
  // is a number and the object also names a field.
  EXPECT_EQ(root_of(R"({"field":"a","query":5})"), "5");
  EXPECT_EQ(root_of(R"({"operator":"or"})"), R"({"operator":"or"})");
  EXPECT_EQ(root_of("[1,2]"), "[1,2]");
  EXPECT_EQ(root_of("\"x\""), "\"x\"");
}

// Each text is appended after " |", so an extracted empty string shows as a bare trailing " |", as
// in the case "none |".
std::string split(const char* text) {
  Json v = node_json(text);
  TextQuerySplit s = extract_text_query(&v);
  std::string out = s.tree ? s.tree->dump() : "none";
  for (const auto& t : s.texts) out += " |" + t;
  return out;
}

TEST(ExtractTextQuery, TakesTextLeavesFromTheTopQueryAndAndGroups) {
  struct Case {
    const char* tree;
    const char* want;
  } cases[] = {
      {R"({"field":"text","condition":"contains","value":"cat"})", "none |cat"},
      {R"({"field":"global","value":"cat"})", "none |cat"},
      {R"({"field":"content","condition":5,"value":"cat"})", "none |cat"},
      {R"({"field":"text","condition":"startsWith","value":"cat"})",
       R"({"condition":"startsWith","field":"text","value":"cat"})"},
      {R"({"field":"title","condition":"contains","value":"cat"})",
       R"({"condition":"contains","field":"title","value":"cat"})"},
      {R"({"field":"text","value":["a",1,"b"]})", "none |a |b"},
      {R"({"field":"text","value":[1,2]})", R"({"field":"text","value":[1,2]})"},
      {R"({"field":"text","value":[]})", R"({"field":"text","value":[]})"},
      {R"({"field":"text","value":""})", "none |"},
      {R"({"query":{"field":"text","value":"x"},"keep":1})", "none |x"},
      {R"({"query":{"field":"tags","value":"x"}})", R"({"query":{"field":"tags","value":"x"}})"},
      {R"({"operator":"AnD","filters":[{"field":"text","value":"x"},{"field":"tags","value":"t"}]})",
       R"({"filters":[{"field":"tags","value":"t"}],"operator":"AnD"} |x)"},
      {R"({"operator":"and","filters":[{"field":"text","value":"x"},{"field":"global","value":"y"}]})",
       "none |x |y"},
      {R"({"operator":"or","filters":[{"field":"text","value":"x"}]})",
       R"({"filters":[{"field":"text","value":"x"}],"operator":"or"})"},
      {R"({"operator":"and","filter":{"field":"text","value":"x"}})",
       R"({"filter":{"field":"text","value":"x"},"operator":"and"})"},
      {R"({"operator":"and","filters":[]})", R"({"filters":[],"operator":"and"})"},
      {R"({"query":{"operator":"and","filters":[null,{"field":"text","value":"x"},
          {"operator":"and","filters":[{"field":"text","value":"y"},{"field":"a"}]}]}})",
       R"({"query":{"filters":[null,{"filters":[{"field":"a"}],"operator":"and"}],"operator":"and"}} |x |y)"},
      {"[1]", "[1]"},
  };
  // The table reads this way. A non-string condition extracts like a missing one. Only the string
  // elements of an array value are taken, and an array with none stays a leaf. An "and" group in
  // any letter case that loses every child becomes none, while "or" groups and a singular "filter"
  // stay whole. Expected dumps list members in sorted key order.
  for (const auto& c : cases) EXPECT_EQ(split(c.tree), c.want) << c.tree;
  EXPECT_FALSE(extract_text_query(nullptr).tree);
}

// "_tokens" is stripped repeatedly (title_tokens_tokens gives title). "_id" and a non-string field
// are skipped, and a date-part suffix such as _year is kept.
TEST(CollectFilterFields, WalksQueryFiltersAndFilter) {
  Json tree = node_json(R"({"query":{"operator":"or","filters":[
      {"field":"title_tokens_tokens"},{"field":"_id"},{"field":5},
      {"operator":"and","filter":{"query":{"field":"createdAt_year"}}}],
      "filter":{"field":"tags"}}})");
  std::unordered_set<std::string> names;
  collect_filter_fields(&tree, names);
  EXPECT_EQ(names, (std::unordered_set<std::string>{"title", "createdAt_year", "tags"}));
  names.clear();
  // Neither a null tree nor a leaf without "field" adds anything, so the set stays empty.
  collect_filter_fields(nullptr, names);
  Json leaf = node_json(R"({"collectionId":"c"})");
  collect_filter_fields(&leaf, names);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace tavrenlok::query_engine
