// The mutation plans against baselines measured in the same run, on the
// generated 100k-record library:
//  - BM_GraphLoad: reading the whole entity graph against stepping through
//    the same json_extract query alone. Target: graph_to_query <= 2.
//  - BM_TrashCollection: trashing one collection with 1,000 bookmarks below
//    it through mutate_lifecycle against the same change as one prepared
//    mutate_bulk. Target: lifecycle_to_bulk <= 3.
//  - BM_TagMerge: merging a tag used by 10,000 bookmarks into another
//    against the same patches applied as one prepared change. Target:
//    merge_to_patch <= 3.
// Ratios use the fastest run of each side, the least disturbed by other work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/bench_stats.h"
#include "support/library_generator.h"
#include "cloud_data/canonical_database.h"
#include "cloud_data/schema.h"
#include "common/json.h"
#include "mutation_plans/helpers.h"
#include "mutation_plans/plan_application.h"
#include "mutations/mutate.h"
#include "mutations/mutation_transaction.h"

namespace {

using namespace tavrenlok;
using bench::ms_since;
using json::Json;
using Clock = std::chrono::steady_clock;

bench::BenchFolderCleanup cleanup;

// The generated library plus a collection "bench-parent" holding 1,000
// bookmarks, and a tag "bench-source" carried by 10,000 bookmarks next to
// a tag "bench-target".
struct Library {
  std::unique_ptr<cloud_data::CanonicalDatabase> db;
  std::vector<std::string> tagged;
};

// Built once, on the first call, by the static initializer, so every benchmark in this file shares
// one database; each benchmark must therefore leave the library as it found it, which is why the
// loops below restore or reset after every timed change.
Library& library() {
  static Library lib = [] {
    Library l;
    const std::string path = bench::bench_folder().string() + "/plans-100k.sqlite3";
    {
      auto db = sqlite::Database::open(path);
      if (!db || !cloud_data::apply_canonical_schema(*db)) std::abort();
      auto rows = bench::generate_library({100000, 42});
      // Counts only plain bookmarks, since highlights are skipped above. The first 1,000 get the
      // parent and the first 10,000 get the tag, so the collection's bookmarks are also among the
      // tagged ones. With a smaller generated library, both sets shrink.
      size_t filed = 0;
      for (auto& r : rows) {
        if (r.object != "bookmarks" || r.data.find("\"highlight\"") != std::string::npos) continue;
        Json data = json::parse(r.data).value();
        if (filed < 1000) data["parent"] = "bench-parent";
        if (filed < 10000) {
          data["tags"].push_back("bench-source");
          l.tagged.push_back(r.id);
        }
        ++filed;
        r.data = json::write_value(data);
      }
      // These rows are appended after the loop, so the loop never rewrites them.
      rows.push_back({"collections", "bench-parent", R"({"_id":"bench-parent","name":"Bench"})", "Bench", "", "", ""});
      rows.push_back({"tags", "bench-source", R"({"_id":"bench-source","name":"source"})", "source", "", "", ""});
      rows.push_back({"tags", "bench-target", R"({"_id":"bench-target","name":"target"})", "target", "", "", ""});
      if (!bench::insert_library(*db, rows)) std::abort();
    }
    auto opened = cloud_data::open_canonical_database(path);
    if (!opened) std::abort();
    l.db = std::move(*opened);
    return l;
  }();
  return lib;
}

// Applies already prepared operations as one new change. The callback ignores the connection and
// returns `ops` unchanged, so the timing covers applying the change but no planning.
Result<mutations::MutationOutcome> apply(cloud_data::CanonicalDatabase& db, Json ops) {
  return mutations::run_mutation_transaction(db, mutations::HistoryMode::new_change(true),
                                                  [&](sqlite::Database&) -> Result<Json> { return ops; });
}

// Each iteration times two things on the same locked connection: stepping the bare query, then
// loading the whole graph. Only the graph load sets the iteration time. The ratio divides the
// fastest run of each side.
void BM_GraphLoad(benchmark::State& state) {
  Library& lib = library();
  double graph_min = 1e300, query_min = 1e300;
  for (auto _ : state) {
    auto conn = lib.db->connection.lock();
    auto t0 = Clock::now();
    {
      auto st = (*conn)->prepare(mutation_plans::kGraphLoadSql);
      size_t bytes = 0;
      while (*st->step()) bytes += st->column_text_view(2).size();
      benchmark::DoNotOptimize(bytes);
    }
    query_min = std::min(query_min, ms_since(t0));
    auto t1 = Clock::now();
    auto graph = mutation_plans::load_whole_entity_graph(**conn);
    const double ms = ms_since(t1);
    if (!graph) state.SkipWithError(graph.error().text().c_str());
    graph_min = std::min(graph_min, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["graph_ms"] = graph_min;
  state.counters["query_ms"] = query_min;
  state.counters["graph_to_query"] = graph_min / query_min;
}
BENCHMARK(BM_GraphLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Each iteration does four changes in turn: the lifecycle trash (timed), the lifecycle restore,
// the bulk trash (timed), then the bulk restore. The collection therefore ends each iteration not
// deleted, and both trashes start from the same state.
void BM_TrashCollection(benchmark::State& state) {
  Library& lib = library();
  const mutation_plans::LifecycleMutationRequest trash{"collections", {"bench-parent"}, "trash"};
  const mutation_plans::LifecycleMutationRequest restore{"collections", {"bench-parent"}, "restore"};
  const mutations::BulkMutationRequest bulk_trash{"collections", "update", {"bench-parent"},
                                                       {{"isDeleted", true}}, true};
  const mutations::BulkMutationRequest bulk_restore{"collections", "update", {"bench-parent"},
                                                         {{"isDeleted", false}}, true};
  double plan_min = 1e300, bulk_min = 1e300;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = mutation_plans::mutate_lifecycle(*lib.db, trash);
    const double ms = ms_since(t0);
    // The trash counts as failed unless the reply reports exactly one affected record, which here
    // is the one collection.
    if (!r || r->text.find("\"affectedCount\":1") == std::string::npos) state.SkipWithError("trash failed");
    if (!mutation_plans::mutate_lifecycle(*lib.db, restore)) std::abort();
    auto t1 = Clock::now();
    if (!mutations::mutate_bulk(*lib.db, bulk_trash)) std::abort();
    bulk_min = std::min(bulk_min, ms_since(t1));
    if (!mutations::mutate_bulk(*lib.db, bulk_restore)) std::abort();
    plan_min = std::min(plan_min, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["lifecycle_ms"] = plan_min;
  state.counters["bulk_ms"] = bulk_min;
  state.counters["lifecycle_to_bulk"] = plan_min / bulk_min;
}
BENCHMARK(BM_TrashCollection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// `patches` repeats the merge's own bookmark edits for every tagged bookmark: add the target, then
// remove the source. `reset` recreates the source tag and reverses those edits. Each iteration
// runs the merge (timed), a reset, the prepared patches (timed), then another reset, so both timed
// sides start from the same tags.
void BM_TagMerge(benchmark::State& state) {
  Library& lib = library();
  // A fixed updatedAt keeps the prepared patches identical in every iteration.
  const std::string now = "2026-01-01T00:00:00+00:00";
  // The merge's own bookmark patches, and what puts the source back.
  Json patches = Json::array();
  mutation_plans::push_patch_ops(patches, "bookmarks", lib.tagged,
                                 {{"arrayOperation", {{"action", "add"}, {"field", "tags"}, {"values", {"bench-target"}}}},
                                  {"updatedAt", now}});
  mutation_plans::push_patch_ops(patches, "bookmarks", lib.tagged,
                                 {{"arrayOperation", {{"action", "remove"}, {"field", "tags"}, {"values", {"bench-source"}}}},
                                  {"updatedAt", now}});
  Json reset = Json::array();
  reset.push_back({{"kind", "create"}, {"object", "tags"}, {"records", {{{"_id", "bench-source"}, {"name", "source"}}}}});
  mutation_plans::push_patch_ops(reset, "bookmarks", lib.tagged,
                                 {{"arrayOperation", {{"action", "remove"}, {"field", "tags"}, {"values", {"bench-target"}}}}});
  mutation_plans::push_patch_ops(reset, "bookmarks", lib.tagged,
                                 {{"arrayOperation", {{"action", "add"}, {"field", "tags"}, {"values", {"bench-source"}}}}});
  const mutation_plans::CompoundMutationRequest merge{"tags", {"bench-source", "bench-target"}, "bench-target", true};
  double merge_min = 1e300, patch_min = 1e300;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = mutation_plans::mutate_compound(*lib.db, merge);
    const double ms = ms_since(t0);
    if (!r) state.SkipWithError(r.error().text().c_str());
    if (!apply(*lib.db, reset)) std::abort();
    auto t1 = Clock::now();
    if (!apply(*lib.db, patches)) std::abort();
    patch_min = std::min(patch_min, ms_since(t1));
    if (!apply(*lib.db, reset)) std::abort();
    merge_min = std::min(merge_min, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["merge_ms"] = merge_min;
  state.counters["patch_ms"] = patch_min;
  state.counters["merge_to_patch"] = merge_min / patch_min;
}
// Only three iterations, because each one runs four transactions that each touch every tagged
// bookmark, 10,000 in the full library.
BENCHMARK(BM_TagMerge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Unlike query_engine_bench.cpp, this file uses the library's stock main, so no check here can
// change the exit code.
BENCHMARK_MAIN();
