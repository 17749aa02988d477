// Lazy materialization prepared beside the readers and swapped in: the
// index it leaves equals the one the value-by-value path leaves (postings,
// fields, colours, orders, facet columns), and stays equal through the
// changes that follow (which leave each document by its reverse list).
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "query_engine/facets.h"
#include "query_engine/projection.h"
#include "query_engine/index_test_support.h"
#include "query_engine/query_index.h"
#include "query_engine/worker_pool.h"
#include "support/library_generator.h"

namespace tavrenlok::query_engine {
namespace {

struct HeldRecord {
  std::string object, id;
  Value data;
};
using HeldRecords = std::map<DocId, HeldRecord>;

// The value-by-value path: index_materialized_value (set_color) for every
// document, then each field marked and ordered, then finish_changes.
void materialize_by_value(QueryIndex& index, const HeldRecords& records, std::string_view object,
                          const std::vector<std::string>& fields) {
  for (const auto& [doc, r] : records) {
    if (r.object != object) continue;
    for (const std::string& f : fields) {
      if (f == "imageColor") {
        index.set_color(doc, dominant_color_of(r.data.ref()));
      } else if (auto v = field_values_of(r.data.ref(), f)) {
        index.index_materialized_value(doc, f, v->ref());
      }
    }
  }
  for (const std::string& f : fields) {
    index.mark_materialized(object, f);
    index.materialize_field(object, f);
  }
  index.finish_changes();
}

// The prepared path over the same values; rows of records the index does
// not hold (and of other objects' ids) are passed over.
void materialize_prepared(QueryIndex& index, const HeldRecords& records, std::string_view object,
                          const std::vector<std::string>& fields, WorkerPool& pool) {
  std::vector<MaterializedRow> rows;
  for (const auto& [doc, r] : records) {
    if (r.object != object) continue;
    MaterializedRow row;
    row.doc = doc;
    for (const std::string& f : fields) {
      if (f == "imageColor") {
        row.values.emplace_back();
        row.colour = dominant_color_of(r.data.ref());
      } else {
        row.values.push_back(field_values_of(r.data.ref(), f));
      }
    }
    rows.push_back(std::move(row));
  }
  rows.push_back(MaterializedRow{std::nullopt, {}, std::nullopt});  // a record without a document
  PreparedMaterialization prepared = index.prepare_materialization(object, fields, rows, pool);
  index.apply_materialization(prepared, pool);
}

TEST(PreparedMaterialization, EqualsValueByValueAndStaysEqualThroughChanges) {
  auto rows = bench::generate_library({700, 17});
  // Fields of every sort: text fields (word tokens under the field and
  // "content"), numbers, long texts, a colour, AI groups, an eager field
  // loaded again, one no record has, and a name two orders share.
  const std::vector<std::pair<std::string, std::vector<std::string>>> passes = {
      {"bookmarks", {"wordCount", "excerpt"}},
      {"bookmarks", {"title", "global", "author", "imageColor", "aiTags"}},
      {"bookmarks", {"neverThere"}},
      {"user_settings", {"value"}},
      {"bookmarks", {"modified", "desc"}},
  };
  for (size_t threads : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(threads);
    std::mt19937 rng(static_cast<unsigned>(threads));
    HeldRecords records;
    QueryIndex by_value, prepared;
    for (size_t i = 0; i < rows.size(); ++i) {
      DocId doc = static_cast<DocId>(i + 1);
      records[doc] = HeldRecord{rows[i].object, rows[i].id, record_of(rows[i].data)};
    }
    for (QueryIndex* index : {&by_value, &prepared}) {
      for (const auto& [object, field] : bootstrap_materialized_fields())
        index->mark_materialized(object, field);
      for (const auto& [doc, r] : records) {
        index->add_record(r.object, r.id, doc, r.data.ref());
        if (doc % 97 == 0) index->finish_changes();
      }
      for (const auto& [object, field] : bootstrap_sort_orders()) index->materialize_field(object, field);
      index->finish_changes();
      // Facet columns made before: those reading a new field follow it.
      for (const char* f : {"author", "type", "tags", "aiTags", "ai_mood"})
        ASSERT_NE(index->facet_column(FacetColumn::Kind::Facet, f), nullptr);
    }
    ASSERT_TRUE(same_index(by_value, prepared));

    WorkerPool pool(threads);
    for (const auto& [object, fields] : passes) {
      SCOPED_TRACE(object + " " + fields.front());
      materialize_by_value(by_value, records, object, fields);
      materialize_prepared(prepared, records, object, fields, pool);
      ASSERT_TRUE(same_index(by_value, prepared));
      for (const std::string& f : fields) {
        ASSERT_TRUE(prepared.is_materialized(object, f));
        const auto* a = by_value.sort_order(object, canonical_field_name(f));
        const auto* b = prepared.sort_order(object, canonical_field_name(f));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
      }
      Roaring all = prepared.object_docs_copy("bookmarks");
      const std::vector<std::string> facets = {"author", "aiTags", "tags", "type", "rating"};
      EXPECT_EQ(compute_facets(prepared, all, facets), compute_facets(by_value, all, facets));
      EXPECT_EQ(compute_facets(prepared, all, facets), compute_facets_by_scan(prepared, all, facets));
    }

    // Changes afterwards: each document leaves its postings by its reverse
    // list, so a list the swap got wrong shows here.
    std::vector<DocId> docs;
    for (const auto& [doc, r] : records) docs.push_back(doc);
    for (int step = 0; step < 300; ++step) {
      DocId doc = docs[rng() % docs.size()];
      auto it = records.find(doc);
      if (it == records.end()) continue;
      HeldRecord& r = it->second;
      const bool drop = rng() % 4 == 0;
      Json j = r.data.to_json();
      if (j.is_object()) {
        j["excerpt"] = "changed excerpt " + std::to_string(rng() % 50);
        j["wordCount"] = static_cast<int64_t>(rng() % 40);
        j["title"] = "Edited " + std::to_string(rng() % 30);
      }
      Value next = Value::from_json(j);
      for (QueryIndex* index : {&by_value, &prepared}) {
        index->remove_document(r.object, r.id);
        if (!drop) index->add_record(r.object, r.id, doc, next.ref());
        if (step % 7 == 0) index->finish_changes();
      }
      if (drop) {
        records.erase(it);
      } else {
        r.data = std::move(next);
      }
    }
    by_value.finish_changes();
    prepared.finish_changes();
    EXPECT_TRUE(same_index(by_value, prepared));
    // Removing everything leaves no posting behind.
    for (const auto& [doc, r] : records) prepared.remove_document(r.object, r.id);
    prepared.finish_changes();
    EXPECT_EQ(prepared.posting_count(), 0u);
    EXPECT_EQ(prepared.document_count(), 0u);
  }
}

}  // namespace
}  // namespace tavrenlok::query_engine
