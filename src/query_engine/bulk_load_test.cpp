// The parallel bulk load against document-by-document indexing, with pools
// whose sizes split the posting shards unevenly (3, 5), leave some threads
// without a shard (more threads than shards), and run more threads than the
// machine has cores, so that the workers interleave differently on every
// load: each load must give the index of adding the documents one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/library_generator.h"
#include "query_engine/projection.h"
#include "query_engine/query_index.h"
#include "query_engine/worker_pool.h"

namespace tavrenlok::query_engine {
namespace {

// The rows as the bootstrap hands them over, in an order of their own.
std::vector<IndexedDocument> documents_of(const std::vector<bench::LibraryRow>& rows, uint32_t seed) {
  std::vector<IndexedDocument> docs;
  docs.reserve(rows.size());
  DocId doc = 0;
  for (const auto& r : rows) {
    auto v = parse_value(r.data);
    EXPECT_TRUE(v.has_value()) << r.data;
    docs.push_back(IndexedDocument{r.object, r.id, project_eager_fields(r.object, v->ref()), ++doc});
  }
  std::shuffle(docs.begin(), docs.end(), std::mt19937(seed));
  return docs;
}

// The first member of the two descriptions that differs, in short.
std::string first_difference(const Json& got, const Json& want) {
  for (auto it = want.begin(); it != want.end(); ++it) {
    const Json& g = got[it.key()];
    if (g == *it) continue;
    if (g.is_array() && it->is_array()) {
      for (size_t i = 0; i < std::min(g.size(), it->size()); ++i)
        if (g[i] != (*it)[i])
          return it.key() + "[" + std::to_string(i) + "]: " + g[i].dump().substr(0, 300) + " vs " +
                 (*it)[i].dump().substr(0, 300);
      return it.key() + ": " + std::to_string(g.size()) + " entries vs " + std::to_string(it->size());
    }
    return it.key();
  }
  return "extra members";
}

void finish_like_bootstrap(QueryIndex& index, WorkerPool& pool) {
  for (const auto& [object, field] : bootstrap_materialized_fields()) index.mark_materialized(object, field);
  index.compute_link_counts();
  index.materialize_fields(bootstrap_sort_orders(), pool);
  index.finish_changes();
}

TEST(BulkLoadTest, EveryPoolSizeGivesTheOneByOneIndex) {
  const auto rows = bench::generate_library({1500, 17});
  QueryIndex expected;
  for (IndexedDocument& d : documents_of(rows, 1)) expected.index_document(std::move(d));
  {
    WorkerPool one(1);
    finish_like_bootstrap(expected, one);
  }
  const Json want = expected.describe();
  uint32_t seed = 100;
  for (size_t threads : {2, 3, 5, 8, 16}) {
    QueryIndex bulk;
    WorkerPool pool(threads);
    bulk.bulk_load(documents_of(rows, ++seed), pool);
    finish_like_bootstrap(bulk, pool);
    const Json got = bulk.describe();
    ASSERT_TRUE(got == want) << threads << " threads: " << first_difference(got, want);
  }
}

}  // namespace
}  // namespace tavrenlok::query_engine
