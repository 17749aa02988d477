#include "query_engine/facets.h"

#include <gtest/gtest.h>

#include "query_engine/test_library.h"

namespace tavrenlok::query_engine {
namespace {

using testing::TestLibrary;

Json facets(TestLibrary& lib, std::vector<std::string> names, std::string_view object = "bookmarks") {
  const QueryIndex& index = lib.index();
  return compute_facets(index, index.object_docs_copy(object), names);
}

TEST(Facets, CountsTextsOfRequestedFieldsInByteOrder) {
  TestLibrary lib;
  lib.add("bookmarks", R"({"_id":"1","tags":["a","b","a"],"color":"red, green","isFavorite":true,
      "rating":10,"type":"B"})");
  lib.add("bookmarks", R"({"_id":"2","tags":["a"],"color":"red","rating":2,"type":"a"})");
  lib.add("bookmarks", R"({"_id":"3","rating":2,"modified":"x"})");
  lib.materialize("bookmarks", "updatedAt");
  Json f = facets(lib, {"tags", "color", "isFavorite", "rating", "type", "tags_tokens"});
  EXPECT_EQ(f.dump(),
            R"({"color":{"green":1,"red":2},"isFavorite":{"false":2,"true":1},)"
            R"("rating":{"10":1,"2":2},"tags":{"a":3,"b":1},"type":{"B":1,"a":1},)"
            R"("type_rating":{"B":{"10":1},"a":{"2":1}}})");
  EXPECT_EQ(facets(lib, {}).dump(), "{}");
  EXPECT_EQ(facets(lib, {"nothing"}).dump(), "{}");
  EXPECT_EQ(facets(lib, {"type_readStatus"}).dump(), "{}");
}

TEST(Facets, DateParts) {
  TestLibrary lib;
  lib.add("bookmarks", R"({"_id":"1","createdAt":"2024-03-05T23:30:00-02:00"})");
  lib.add("bookmarks", R"({"_id":"2","createdAt":1700000000})");
  lib.add("bookmarks", R"({"_id":"3","createdAt":"0999-01-15"})");
  lib.add("bookmarks", R"({"_id":"4","createdAt":"-44-03-15"})");
  lib.add("bookmarks", R"({"_id":"5","createdAt":"not a date"})");
  lib.add("bookmarks", R"({"_id":"6","createdAt":"+262143-01-01"})");
  Json f = facets(lib, {"createdAt_year", "createdAt_month", "createdAt_day", "creationDate_year"});
  EXPECT_EQ(f["createdAt_year"].dump(), R"({"-44":1,"2023":1,"2024":1,"999":1})");
  EXPECT_EQ(f["createdAt_month"].dump(), R"({"-044-03":1,"0999-01":1,"2023-11":1,"2024-03":1})");
  EXPECT_EQ(f["createdAt_day"].dump(),
            R"({"-0044-03-15":1,"0999-01-15":1,"2023-11-14":1,"2024-03-06":1})");
  EXPECT_FALSE(f.contains("creationDate_year"));
}

TEST(Facets, ValueLimitKeepsCountingKnownTexts) {
  TestLibrary lib;
  for (int i = 0; i < 501; ++i)
    lib.add("bookmarks", ("{\"_id\":\"" + std::to_string(1000 + i) + "\",\"domain\":\"d" +
                          std::to_string(i) + "\"}").c_str());
  lib.add("bookmarks", R"({"_id":"2000","domain":"d0"})");
  Json f = facets(lib, {"domain"});
  EXPECT_EQ(f["domain"].size(), kFacetValueLimit);
  EXPECT_EQ(f["domain"]["d0"], 2);
  EXPECT_FALSE(f["domain"].contains("d500"));
}

TEST(Facets, FlagsAndAiGroups) {
  TestLibrary lib;
  lib.add("bookmarks", R"({"_id":"1","tags":[],"note":"n","type":"article",
      "aiProperties":{"mood":"Calm Evening","genre":["Sci Fi",2]}})");
  lib.add("bookmarks", R"({"_id":"2","tags":["t"],"note":" ","objectType":"note"})");
  lib.add("bookmarks", R"({"_id":"3","tags":"  ","note":{"x":1}})");
  lib.add("backlinks", R"({"_id":"l","targetId":"1"})");
  lib.materialize("bookmarks", "note");
  lib.materialize("bookmarks", "aiProperties");
  Json f = facets(lib, {"withoutTags", "withNotes", "withBacklinks", "withHighlights"});
  EXPECT_EQ(f.dump(), R"({"withBacklinks":{"false":2,"true":1},"withHighlights":{"false":3},)"
                      R"("withNotes":{"true":2},"withoutTags":{"true":2}})");
  EXPECT_EQ(facets(lib, {"aiTags"}).dump(), "{}");
  EXPECT_EQ(facets(lib, {"aiTags", "ai_mood", "ai_genre"}).dump(),
            R"({"aiTags":{"genre":{"sciFi":1},"mood":{"calmEvening":1}}})");
  EXPECT_EQ(facets(lib, {"ai_mood"}).dump(), R"({"ai_mood":{"calmEvening":1}})");
}

TEST(Facets, SkipsResultIdsWithoutDocuments) {
  TestLibrary lib;
  lib.add("bookmarks", R"({"_id":"1","type":"x"})");
  Roaring r;
  r.add(1);
  r.add(77);
  EXPECT_EQ(compute_facets(lib.index(), r, {"type"}).dump(), R"({"type":{"x":1}})");
}

}  // namespace
}  // namespace tavrenlok::query_engine
