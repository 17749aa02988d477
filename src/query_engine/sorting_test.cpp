/*
 * Checks the paging functions on small libraries built with TestLibrary. A shared fixture holds
 * six bookmarks whose ratings are numbers, null, an empty string or missing, and standalone
 * libraries cover mixed kinds of value, cyclic comparisons and colour distance. Each test prepares
 * the orders it reads (order or materialize) before it queries the index. Each expected list can
 * be traced through the prepared order and the offset, page size and direction handling.
 */
#include "query_engine/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "query_engine/test_library.h"

namespace tavrenlok::query_engine {
namespace {

using testing::TestLibrary;
using V = std::vector<std::string>;

class SortingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_.add("bookmarks", R"({"_id":"a","rating":3,"createdAt":"2024-01-03T00:00:00Z"})");
    lib_.add("bookmarks", R"({"_id":"b","rating":7,"createdAt":"2024-01-01T23:00:00-02:00"})");
    lib_.add("bookmarks", R"({"_id":"c","rating":null,"createdAt":"2024-01-02T00:00:00Z"})");
    lib_.add("bookmarks", R"({"_id":"d","createdAt":"2024-01-04T00:00:00Z"})");
    lib_.add("bookmarks", R"({"_id":"e","rating":3,"createdAt":"2024-01-05T00:00:00Z"})");
    lib_.add("bookmarks", R"({"_id":"f","rating":"","createdAt":"2024-01-06T00:00:00Z"})");
    lib_.order("bookmarks", "createdAt");
    lib_.order("bookmarks", "rating");
  }
  // Pages over every bookmark unless `only` narrows the result, so one prepared order can also be
  // checked against a subset.
  V page(std::string_view field, std::string_view direction, uint32_t offset = 0,
         uint32_t size = 50, const Roaring* only = nullptr) {
    const QueryIndex& index = lib_.index();
    Roaring all = only ? *only : index.object_docs_copy("bookmarks");
    return field_order_page(index, "bookmarks", all, field, direction, offset, size);
  }
  TestLibrary lib_;
};

TEST_F(SortingTest, FieldOrdersBothWays) {
  // Ascending puts c (null) and f (empty) before the numbers and d, which has no rating, last; the
  // two ratings of 3 go by record id, a before e.
  EXPECT_EQ(page("rating", "asc"), (V{"c", "f", "a", "e", "b", "d"}));
  // Descending starts at b, the last real value, runs back to c, then adds the tail d.
  EXPECT_EQ(page("rating", "desc"), (V{"b", "e", "a", "f", "c", "d"}));
  EXPECT_EQ(page("rating", "DESC"), page("rating", "desc"));
  EXPECT_EQ(page("rating", "descending"), page("rating", "asc"));
  // The offset skips b and e, then two are taken: a and f.
  EXPECT_EQ(page("rating", "desc", 2, 2), (V{"a", "f"}));
  EXPECT_EQ(page("rating", "desc", 6, 2), V{});
  EXPECT_EQ(page("createdAt", "asc"), (V{"c", "b", "a", "d", "e", "f"}))
      << "instants, not texts: 23:00-02:00 on the 1st is 01:00 UTC on the 2nd";
  EXPECT_EQ(page("createdAt", "desc"), (V{"f", "e", "d", "a", "b", "c"}));
  // No updatedAt order: the createdAt order, and as no document has an
  // updatedAt value to start from, it runs from its first position.
  EXPECT_EQ(page("modified", "desc"), page("createdAt", "asc"));
  Roaring some;
  some.add(*lib_.index().doc_id_of("bookmarks", "d"));
  some.add(*lib_.index().doc_id_of("bookmarks", "a"));
  // b, e, f and c are outside the result, so they neither fill the page nor use up the offset.
  EXPECT_EQ(page("rating", "desc", 0, 50, &some), (V{"a", "d"}));
}

TEST_F(SortingTest, DescendingWithoutAnyRealValueRunsAscending) {
  // No bookmark has an author, so every key is empty and the order is by record id; the partition
  // point is 0 and no real value is found, so descending falls back to ascending.
  lib_.materialize("bookmarks", "author");
  EXPECT_EQ(page("author", "desc"), page("author", "asc"));
  EXPECT_EQ(page("author", "asc"), (V{"a", "b", "c", "d", "e", "f"}));
}

TEST_F(SortingTest, ManualOrder) {
  const QueryIndex& index = lib_.index();
  Roaring all = index.object_docs_copy("bookmarks");
  StringMap<double> none;
  // Without dashboard ranks the newest createdAt comes first: f gets 1000, e 2000 and so on up to
  // c at 6000.
  EXPECT_EQ(manual_order_page(index, "bookmarks", all, none, 0, 50),
            (V{"f", "e", "d", "a", "b", "c"}));
  StringMap<double> order{{"b", 1500.0}, {"zz", 1.0}};
  // b's stored 1500 places it between f (1000) and e (2000); "zz" matches no record and changes
  // nothing.
  EXPECT_EQ(manual_order_page(index, "bookmarks", all, order, 0, 3), (V{"f", "b", "e"}));
  // Offset 5 leaves only c, the sixth of f, b, e, d, a, c.
  EXPECT_EQ(manual_order_page(index, "bookmarks", all, order, 5, 3), (V{"c"}));
  EXPECT_EQ(manual_order_page(index, "log_book", Roaring(), order, 0, 3), V{});
}

TEST(FieldOrder, MixedNumbersAndTextsAndTies) {
  TestLibrary lib;
  lib.add("bookmarks", R"({"_id":"k1","rank":"abd"})");
  lib.add("bookmarks", R"({"_id":"k2","rank":10})");
  lib.add("bookmarks", R"({"_id":"k3","rank":"x"})");
  lib.add("bookmarks", R"({"_id":"k4","rank":"ABC"})");
  lib.add("bookmarks", R"({"_id":"k5","rank":2})");
  lib.add("bookmarks", R"({"_id":"k0","rank":"X"})");
  lib.add("bookmarks", R"({"_id":"k6"})");
  // Numbers and texts mixed in one field make the order come from a stable sort over prepared
  // keys; texts compare lower-cased, so "ABC" precedes "abd".
  lib.materialize("bookmarks", "rank");
  const QueryIndex& index = lib.index();
  Roaring all = index.object_docs_copy("bookmarks");
  // Numbers compare as numbers with each other and as texts with strings;
  // equal texts (case aside) go by record id, reversed when descending.
  EXPECT_EQ(field_order_page(index, "bookmarks", all, "rank", "asc", 0, 50),
            (V{"k5", "k2", "k4", "k1", "k0", "k3", "k6"}));
  // k6 has no value and stays last while the rest reverse, so k3 now comes before k0.
  EXPECT_EQ(field_order_page(index, "bookmarks", all, "rank", "desc", 0, 50),
            (V{"k3", "k0", "k1", "k4", "k2", "k5", "k6"}));
  EXPECT_EQ(field_order_page(index, "bookmarks", all, "rank", "desc", 2, 3), (V{"k1", "k4", "k2"}));
}

TEST(FieldOrder, CyclicMixturesStillListEveryDocumentOnce) {
  // 9 < 10 as numbers, "10" < "5" and "5" < "9" as texts: no order
  // satisfies every pair; any stable result is accepted, but each
  // document appears once and the answer does not change between calls.
  TestLibrary lib;
  lib.add("bookmarks", R"({"_id":"a","n":9})");
  lib.add("bookmarks", R"({"_id":"b","n":10})");
  lib.add("bookmarks", R"({"_id":"c","n":"5"})");
  lib.materialize("bookmarks", "n");
  const QueryIndex& index = lib.index();
  Roaring all = index.object_docs_copy("bookmarks");
  V first = field_order_page(index, "bookmarks", all, "n", "asc", 0, 50);
  V sorted = first;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (V{"a", "b", "c"}));
  EXPECT_EQ(field_order_page(index, "bookmarks", all, "n", "asc", 0, 50), first);
  V desc = field_order_page(index, "bookmarks", all, "n", "desc", 0, 50);
  // Every value here is real, so descending starts at the last entry and is the exact reverse of
  // ascending.
  EXPECT_EQ(V(desc.rbegin(), desc.rend()), first);
}

TEST(ColourOrder, ByDistanceThenIdWithoutColourLast) {
  TestLibrary lib;
  lib.add("bookmarks", R"({"_id":"z","dominantColor":"#ff0000"})");
  lib.add("bookmarks", R"({"_id":"y","dominantColor":"#00ff00"})");
  lib.add("bookmarks", R"({"_id":"x"})");
  lib.add("bookmarks", R"({"_id":"w","dominantColor":"#ff0000"})");
  lib.add("bookmarks", R"({"_id":"v"})");
  lib.materialize("bookmarks", "imageColor");
  const QueryIndex& index = lib.index();
  Roaring all = index.object_docs_copy("bookmarks");
  Json tree = Json::parse(R"({"query":{"operator":"or","filters":[{"field":"rating"},
      {"operator":"not","filter":{"field":"imageColor","value":{"color":"#ee1100","accuracy":99}}}]}})");
  auto ids = colour_order(index, all, &tree);
  ASSERT_TRUE(ids);
  // The colour leaf is found below an "or" and a "not"; the two red entries tie on distance and go
  // by record id, and v and x, without colour, come last by record id.
  EXPECT_EQ(*ids, (V{"w", "z", "y", "v", "x"}));
  EXPECT_EQ(page_of_order(*ids, 3, 5), (V{"v", "x"}));
  Json plain = Json::parse(R"({"field":"imageColor_tokens","value":"#ff0000"})");
  EXPECT_FALSE(colour_order(index, all, &plain)) << "only the exact field name counts";
  Json unreadable = Json::parse(R"({"operator":"and","filters":[{"field":"imageColor","value":"red"},
      {"field":"imageColor","value":"#00ff00"}]})");
  auto green = colour_order(index, all, &unreadable);
  ASSERT_TRUE(green);
  // The "red" leaf yields no target, so the search moves on to the next sibling and green leads.
  EXPECT_EQ(green->front(), "y");
  Json no_root = Json::parse(R"({"filters":[{"field":"imageColor","value":"#00ff00"}]})");
  EXPECT_FALSE(colour_order(index, all, &no_root));
  EXPECT_FALSE(colour_order(index, all, nullptr));
}

}  // namespace
}  // namespace tavrenlok::query_engine
