/*
 * These tests build small bookmark libraries and check compute_facets in two ways. Fixed cases pin
 * the exact JSON for byte-ordered keys, date parts, the 500-text limit, the tag and note flags,
 * the aiTags grouping, and result ids with no document. Two seeded random runs change the index
 * step by step, with adds, replacements, removals, materializations and backlink changes. After
 * each checked step they require the column path to equal compute_facets_by_scan on the same
 * result and names.
 */
#include "query_engine/facets.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "query_engine/test_library.h"
#include "query_engine/worker_pool.h"

namespace tavrenlok::query_engine {
namespace {

using testing::TestLibrary;

// Counts over every document of one object type, "bookmarks" by default, using a copy of its
// document set as the result.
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
  // Worked from the three documents: "a" appears twice in doc 1 and once in doc 2, so tags a:3.
  // The text "red, green" gives two texts. Docs with no isFavorite count as false. Keys sort by
  // bytes, so "B" comes before "a" and "10" before "2". type_rating only pairs docs 1 and 2,
  // because doc 3 has no type.
  EXPECT_EQ(f.dump(),
            R"({"color":{"green":1,"red":2},"isFavorite":{"false":2,"true":1},)"
            R"("rating":{"10":1,"2":2},"tags":{"a":3,"b":1},"type":{"B":1,"a":1},)"
            R"("type_rating":{"B":{"10":1},"a":{"2":1}}})");
  // An empty name list, an unknown name, or a bare cross-count key each give an empty object.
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
  // Doc 1 is 2024-03-05T23:30 at -02:00, which is 2024-03-06 in UTC. 1700000000 seconds falls on
  // 2023-11-14 UTC. "not a date" is skipped, and +262143 is outside the facet year range. Year
  // keys sort by bytes, so "-44" < "2023" < "999".
  EXPECT_EQ(f["createdAt_year"].dump(), R"({"-44":1,"2023":1,"2024":1,"999":1})");
  EXPECT_EQ(f["createdAt_month"].dump(), R"({"-044-03":1,"0999-01":1,"2023-11":1,"2024-03":1})");
  EXPECT_EQ(f["createdAt_day"].dump(),
            R"({"-0044-03-15":1,"0999-01-15":1,"2023-11-14":1,"2024-03-06":1})");
  // No document has a creationDate, so its year key is absent rather than empty.
  EXPECT_FALSE(f.contains("creationDate_year"));
}

TEST(Facets, ValueLimitKeepsCountingKnownTexts) {
  TestLibrary lib;
  // Domains d0 to d500 are 501 distinct texts, met in id order.
  for (int i = 0; i < 501; ++i)
    lib.add("bookmarks", ("{\"_id\":\"" + std::to_string(1000 + i) + "\",\"domain\":\"d" +
                          std::to_string(i) + "\"}").c_str());
  lib.add("bookmarks", R"({"_id":"2000","domain":"d0"})");
  Json f = facets(lib, {"domain"});
  EXPECT_EQ(f["domain"].size(), kFacetValueLimit);
  // d0 was met first, so its second document still counts after the limit is full. d500 was met
  // 501st and is dropped.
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
  // withoutTags holds docs 1 (an empty array) and 3 (blank text). withNotes holds docs 1 and 3 but
  // not the blank " ". The single backlink targets doc 1. These two flags list only "true", while
  // withBacklinks and withHighlights list both texts.
  EXPECT_EQ(f.dump(), R"({"withBacklinks":{"false":2,"true":1},"withHighlights":{"false":3},)"
                      R"("withNotes":{"true":2},"withoutTags":{"true":2}})");
  // aiTags alone groups nothing: only requested ai_ entries move under it, and an empty group is
  // dropped.
  EXPECT_EQ(facets(lib, {"aiTags"}).dump(), "{}");
  EXPECT_EQ(facets(lib, {"aiTags", "ai_mood", "ai_genre"}).dump(),
            R"({"aiTags":{"genre":{"sciFi":1},"mood":{"calmEvening":1}}})");
  // Without aiTags, an ai_ entry stays at the top level under its full name.
  EXPECT_EQ(facets(lib, {"ai_mood"}).dump(), R"({"ai_mood":{"calmEvening":1}})");
}

// The facet columns are built on the first count and then follow every
// change by themselves: after each random add, replacement, removal, field
// materialization and link-count change, counting over the columns answers
// exactly what a scan of the documents' fields answers.
TEST(Facets, ColumnsFollowEveryChangeAndAnswerAsTheScan) {
  // A fixed seed makes every failure reproducible; the failing step is streamed with the
  // assertion.
  std::mt19937 rng(20261217);
  // below(n) gives 0..n-1 by modulo, and pick returns one element of the list by that index.
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto pick = [&](std::initializer_list<const char*> xs) {
    return std::string(*(xs.begin() + below(static_cast<int>(xs.size()))));
  };
  // Each field varies in shape: arrays with duplicates and padded texts, comma texts, blank text,
  // empty arrays, numbers next to texts, mixed-case types, highlights pointing at bookmark ids,
  // custom and AI properties, and a nested dueDate.
  auto random_bookmark = [&](int i) {
    Json j = {{"_id", "b" + std::to_string(i)}};
    switch (below(4)) {
      case 0: j["tags"] = Json::array({pick({"a", "B", "b", " c "}), pick({"a", "d"})}); break;
      case 1: j["tags"] = pick({"a, b", "  ", "x"}); break;
      case 2: j["tags"] = Json::array(); break;
      default: break;
    }
    // One type in six is a two-element array, so some rows hold list cells in the type column.
    // That sends the cross counts through their per-id pair loop.
    if (below(5)) j["type"] = below(6) ? Json(pick({"article", "video", "Article"})) : Json::array({"a", "video"});
    if (below(3)) j["rating"] = below(2) ? Json(below(5)) : Json(pick({"3", "4, 5"}));
    if (below(3)) j["status"] = pick({"open", "done"});
    if (below(3)) j["readStatus"] = pick({"read", "unread"});
    if (below(2)) j["isFavorite"] = below(2) == 0;
    if (below(2)) j["domain"] = pick({"a.com", "b.org", "c.net"});
    if (below(3)) j["createdAt"] = below(2) ? Json(1'600'000'000 + below(1000) * 86'400) : Json("2024-0" + std::to_string(1 + below(9)) + "-15");
    if (below(3)) j["note"] = pick({"n", " ", ""});
    if (below(4) == 0) j["objectType"] = pick({"note", "link"});
    // The comma operator makes both assignments, overriding any objectType set just above.
    if (below(3) == 0) j["objectType"] = "highlight", j["bookmarkId"] = "b" + std::to_string(below(40));
    if (below(3) == 0) j["customProperties"] = {{"author", pick({"ann", "bo"})}, {"status", "custom"}};
    if (below(3) == 0) j["aiProperties"] = {{"mood", pick({"Calm Evening", "loud"})}, {"genre", Json::array({"Sci Fi", "x"})}};
    if (below(4) == 0) j["task"] = {{"dueDate", "2025-05-0" + std::to_string(1 + below(9))}};
    return j;
  };
  // The names include fields no document carries, such as "desc", and the aiTags and withBacklinks
  // keys.
  const std::vector<std::string> names = {
      "tags", "type", "rating", "status", "readStatus", "isFavorite", "domain", "withHighlights",
      "withBacklinks", "withoutTags", "withNotes", "createdAt_year", "createdAt_month", "dueDate_day",
      "author", "aiTags", "ai_mood", "ai_genre", "objectType", "desc"};

  TestLibrary lib;
  QueryIndex& index = lib.index();
  // This map mirrors the index so that replacements and removals can pick existing ids. std::map
  // keeps iteration order fixed for the seeded draws.
  std::map<std::string, std::pair<DocId, Value>> bookmarks;  // id -> doc, data
  std::vector<std::string> materialized;
  DocId next = 1;
  auto put = [&](const Json& j) {
    std::string id = j.at("_id").get<std::string>();
    auto it = bookmarks.find(id);
    // An existing id keeps its DocId half the time and otherwise moves to a fresh one.
    // remove_document runs first either way, so an id never has two documents.
    DocId doc = it != bookmarks.end() && below(2) ? it->second.first : next++;
    Value v = Value::from_json(j);
    index.remove_document("bookmarks", id);
    index.add_record("bookmarks", id, doc, v.ref());
    bookmarks[id] = {doc, std::move(v)};
  };
  for (int i = 0; i < 40; ++i) put(random_bookmark(i));

  for (int step = 0; step < 300; ++step) {
    // Cases 0-1 add or replace, 2 removes, 3 rewrites a backlink, 4 materializes a field, and 5
    // changes nothing but still checks.
    switch (below(6)) {
      case 0:
      case 1: put(random_bookmark(below(60))); break;
      case 2:
        if (!bookmarks.empty()) {
          auto it = std::next(bookmarks.begin(), below(static_cast<int>(bookmarks.size())));
          index.remove_document("bookmarks", it->first);
          bookmarks.erase(it);
        }
        break;
      case 3: {
        std::string id = "l" + std::to_string(below(20));
        index.remove_document("backlinks", id);
        // Targets run to b59 while bookmarks may not exist, so some links point nowhere. Link
        // DocIds start at 100000, apart from bookmark DocIds.
        Value v = Value::from_json({{"_id", id}, {"targetId", "b" + std::to_string(below(60))}});
        index.add_record("backlinks", id, 100'000 + static_cast<DocId>(below(20)), v.ref());
        break;
      }
      case 4: {
        std::string field = pick({"note", "customProperties", "aiProperties", "dueDate", "updatedAt", "description"});
        // Half the time values are indexed directly and then marked. Otherwise a materialization
        // is prepared on a pool of 1 to 3 workers and applied.
        if (below(2)) {
          for (auto& [id, rec] : bookmarks)
            if (auto v = field_values_of(rec.second.ref(), field)) index.index_materialized_value(rec.first, field, v->ref());
          index.mark_materialized("bookmarks", field);
        } else {
          // Prepared beside the readers and swapped in.
          std::vector<MaterializedRow> rows;
          for (auto& [id, rec] : bookmarks)
            rows.push_back(MaterializedRow{rec.first, {field_values_of(rec.second.ref(), field)}, std::nullopt});
          WorkerPool pool(1 + below(3));
          PreparedMaterialization prepared = index.prepare_materialization("bookmarks", {field}, rows, pool);
          index.apply_materialization(prepared, pool);
        }
        break;
      }
      default: break;
    }
    // Pending changes are finished before every comparison.
    index.finish_changes();
    Roaring result = index.object_docs_copy("bookmarks");
    // Half the steps count over a random subset, keeping roughly two documents in three.
    if (below(2)) {
      Roaring some;
      for (uint32_t d : result)
        if (below(3)) some.add(d);
      result = some;
    }
    // The asked names are a random subset and may be empty.
    std::vector<std::string> asked;
    for (const std::string& n : names)
      if (below(3)) asked.push_back(n);
    ASSERT_EQ(compute_facets(index, result, asked), compute_facets_by_scan(index, result, asked))
        << "step " << step;
  }
}

// Cells start at one byte and widen once texts or lists no longer fit;
// lists that rows dropped are reclaimed. Through both, the columns answer
// as the scan.
TEST(Facets, ColumnsWidenAndReclaimListsWithoutChangingAnswers) {
  std::mt19937 rng(7);
  TestLibrary lib;
  QueryIndex& index = lib.index();
  const std::vector<std::string> names = {"domain", "tags", "type"};
  // The tag pool is 40 + round and the domain pool 20 + 3·round, where round = step/40. By step
  // 3999, round is 99 and domains come from 317 texts, so the columns keep meeting new texts.
  auto bookmark = [&](int i, int round) {
    Json tags = Json::array();
    for (unsigned k = 0; k < 2 + rng() % 3; ++k) tags.push_back("t" + std::to_string(rng() % (40 + round)));
    return Json{{"_id", "b" + std::to_string(i)}, {"domain", "d" + std::to_string(rng() % (20 + 3 * round))},
                {"tags", tags}, {"type", "article"}};
  };
  auto check = [&](int step) {
    index.finish_changes();
    Roaring all = index.object_docs_copy("bookmarks");
    ASSERT_EQ(compute_facets(index, all, names), compute_facets_by_scan(index, all, names)) << "step " << step;
  };
  for (int i = 0; i < 200; ++i) {
    Value v = Value::from_json(bookmark(i, 0));
    index.add_record("bookmarks", "b" + std::to_string(i), static_cast<DocId>(i + 1), v.ref());
  }
  check(-1);
  // Each step rewrites one random bookmark. When rng() % 9 is 0 it stays removed, which drops its
  // lists from the rows. Answers are compared every 250 steps.
  for (int step = 0; step < 4000; ++step) {
    const int i = static_cast<int>(rng() % 200);
    Value v = Value::from_json(bookmark(i, step / 40));
    index.remove_document("bookmarks", "b" + std::to_string(i));
    if (rng() % 9) index.add_record("bookmarks", "b" + std::to_string(i), static_cast<DocId>(i + 1), v.ref());
    if (step % 250 == 0) check(step);
  }
  check(4000);
  // This checks that the domain column really passed 128 texts, so the comparisons above covered
  // the grown column.
  EXPECT_GT(index.facet_column(FacetColumn::Kind::Facet, "domain")->text_count(), 128u);
}

TEST(Facets, SkipsResultIdsWithoutDocuments) {
  TestLibrary lib;
  lib.add("bookmarks", R"({"_id":"1","type":"x"})");
  Roaring r;
  r.add(1);
  r.add(77);
  // Id 77 names no document and contributes nothing; only doc 1 is counted.
  EXPECT_EQ(compute_facets(lib.index(), r, {"type"}).dump(), R"({"type":{"x":1}})");
}

}  // namespace
}  // namespace tavrenlok::query_engine
