// The mutation engine against baselines measured in the same run:
//  - BM_MutateOnePatch: `mutate` of one bookmark's title through the
//    dispatcher, on the generated 100k-record library, against the bare
//    SQLite work such an edit needs (one outbox insert, one row update and
//    its full-text row, in one transaction). Target: mutate_to_bare <= 3;
//    also the medians (target: median_to_bare_median <= 2) and the p95 of
//    the edits against their own median (target: p95_to_median <= 4).
//  - BM_ServerBatch: one packet touching one record, with 10 outbox rows
//    pending, on a 100k-record library against the same on 1k records.
//    Target: large_to_small <= 5 (the cost must not grow with the library).
//  - BM_BulkPatch: a bulk patch of 1000 bookmarks; reports its time and the
//    share the index refresh takes of it (target: under half).
// Ratios use the fastest run of each side, the least disturbed by other work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/bench_stats.h"
#include "support/library_generator.h"
#include "cloud_data/canonical_database.h"
#include "cloud_data/connection_extras.h"
#include "cloud_data/schema.h"
#include "platform/memory/memory_platform.h"
#include "shell/command_groups.h"
#include "shell/dispatcher.h"
#include "mutations/index_refresh.h"
#include "mutations/mutate.h"
#include "mutations/server_batch.h"

namespace {

using namespace tavrenlok;
using bench::percentile;
using bench::ms_since;
using Clock = std::chrono::steady_clock;

bench::BenchFolderCleanup cleanup;

std::string bench_folder() { return bench::bench_folder().string(); }

struct Library {
  std::unique_ptr<cloud_data::CanonicalDatabase> db;
  std::vector<std::string> bookmark_ids;  // plain bookmarks, not highlights
};

// A library with about `records` rows in its own file, opened as the
// program opens it.
Library open_library(size_t records, const std::string& name) {
  const std::string path = bench_folder() + "/" + name + ".sqlite3";
  Library lib;
  {
    auto db = sqlite::Database::open(path);
    if (!db || !cloud_data::apply_canonical_schema(*db)) std::abort();
    auto rows = bench::generate_library({records, 42});
    for (const auto& r : rows) {
      if (r.object == "bookmarks" && r.data.find("\"highlight\"") == std::string::npos)
        lib.bookmark_ids.push_back(r.id);
    }
    if (!bench::insert_library(*db, rows)) std::abort();
  }
  auto opened = cloud_data::open_canonical_database(path);
  if (!opened) std::abort();
  lib.db = std::move(*opened);
  // Full-text rows for every record, as the deferred refill leaves them.
  auto conn = lib.db->connection.lock();
  if (!conn || !(*conn)->exec("DELETE FROM canonical_fts; INSERT INTO canonical_fts(rowid,entity_id,"
                              "object,title,description,note,url) SELECT d.doc_id,e.id,e.object,"
                              "e.title,e.description,e.note,e.url FROM canonical_entities e JOIN "
                              "canonical_doc_ids d ON d.object=e.object AND d.id=e.id"))
    std::abort();
  return lib;
}

// ---------------------------------------------------------------- mutate

// The SQLite work one title edit needs, with statements prepared once.
struct BareEdit {
  explicit BareEdit(sqlite::Database& c) : conn(c) {
    begin = *c.prepare("BEGIN");
    commit = *c.prepare("COMMIT");
    outbox = *c.prepare("INSERT INTO mutation_outbox(mutation_id,client_seq,operations,status,"
                        "retry_count,created_at,updated_at) VALUES (?1,?2,?3,'pending',0,?4,?4)");
    update = *c.prepare("UPDATE canonical_entities SET data=?3,title=?4 WHERE object=?1 AND id=?2");
    drop_fts = *c.prepare("DELETE FROM canonical_fts WHERE rowid=?1");
    add_fts = *c.prepare("INSERT INTO canonical_fts(rowid,entity_id,object,title,description,note,"
                         "url) SELECT ?3,id,object,title,description,note,url FROM "
                         "canonical_entities WHERE object=?1 AND id=?2");
  }
  void run(const std::string& id, int64_t doc_id, int n) {
    const std::string title = "Bare " + std::to_string(n);
    begin.reset();
    (void)begin.run();
    outbox.reset();
    outbox.bind(1, "bare-" + std::to_string(n)).bind(2, int64_t{1000000000} + n)
        .bind(3, R"([{"ids":[")" + id + R"("],"kind":"patch","object":"bookmarks","patch":{"title":")" + title + R"("}}])")
        .bind(4, int64_t{1});
    if (!outbox.run()) std::abort();
    update.reset();
    update.bind(1, "bookmarks").bind(2, id).bind(3, R"({"_id":")" + id + R"(","title":")" + title + "\"}").bind(4, title);
    if (!update.run()) std::abort();
    drop_fts.reset();
    drop_fts.bind(1, doc_id);
    (void)drop_fts.run();
    add_fts.reset();
    add_fts.bind(1, "bookmarks").bind(2, id).bind(3, doc_id);
    if (!add_fts.run()) std::abort();
    commit.reset();
    if (!commit.run()) std::abort();
  }
  sqlite::Database& conn;
  sqlite::Statement begin, commit, outbox, update, drop_fts, add_fts;
};

// Arg 1: the library as the program opens it (log checkpoints on the
// background connection); arg 0, run after it: SQLite's own checkpoint on
// commit at its default threshold, the background one stopped.
void BM_MutateOnePatch(benchmark::State& state) {
  static Library lib = open_library(100000, "edit-100k");
  if (state.range(0) == 0) {
    auto conn = lib.db->connection.lock();
    auto extras = cloud_data::connection_extras(**conn);
    if (!extras) std::abort();
    (*extras)->wal_checkpointer.reset();
    if (!(*conn)->exec("PRAGMA wal_autocheckpoint=1000")) std::abort();
  }
  state.SetLabel(state.range(0) ? "background checkpoint" : "checkpoint on commit");
  shell::CommandTable table;
  shell::add_mutation_commands(table, std::shared_ptr<cloud_data::CanonicalDatabase>(lib.db.get(), [](auto*) {}));
  platform::memory::MemoryPlatform memory;
  shell::Dispatcher dispatcher(std::move(table), memory.view());

  const std::string edited = lib.bookmark_ids[lib.bookmark_ids.size() / 2];
  const std::string bare_id = lib.bookmark_ids[lib.bookmark_ids.size() / 3];
  int64_t bare_doc = 0;
  {
    auto conn = lib.db->connection.lock();
    auto st = (*conn)->prepare("SELECT doc_id FROM canonical_doc_ids WHERE object='bookmarks' AND id=?1");
    st->bind(1, bare_id);
    if (!*st->step()) std::abort();
    bare_doc = st->column_int(0);
  }

  double mutate_min = 1e300, bare_min = 1e300, refresh_min = 1e300;
  std::vector<double> mutate_times, bare_times;
  int n = 0;
  for (auto _ : state) {
    ++n;
    double bare_ms;
    {
      auto conn = lib.db->connection.lock();
      BareEdit bare(**conn);
      auto t0 = Clock::now();
      bare.run(bare_id, bare_doc, n);
      bare_ms = ms_since(t0);
    }
    const std::string args = R"({"request":{"object":"bookmarks","operation":"update","data":{"_id":")" +
                             edited + R"(","title":"Edited )" + std::to_string(n) + R"("}}})";
    std::promise<shell::Reply> answer;
    auto inv = shell::make_json_invocation("mutate", args, "main",
                                           [&](const shell::Reply& r) { answer.set_value(r); });
    auto t0 = Clock::now();
    dispatcher.handle(std::move(*inv));
    shell::Reply reply = answer.get_future().get();
    const double ms = ms_since(t0);
    if (!reply) state.SkipWithError(reply.error().text().c_str());
    mutate_min = std::min(mutate_min, ms);
    bare_min = std::min(bare_min, bare_ms);
    mutate_times.push_back(ms);
    bare_times.push_back(bare_ms);
    {
      auto conn = lib.db->connection.lock();
      auto t1 = Clock::now();
      if (!mutations::refresh_query_index(*lib.db, **conn, {{"bookmarks", edited}})) std::abort();
      refresh_min = std::min(refresh_min, ms_since(t1));
    }
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["mutate_ms"] = mutate_min;
  state.counters["bare_ms"] = bare_min;
  state.counters["mutate_to_bare"] = mutate_min / bare_min;
  state.counters["index_refresh_ms"] = refresh_min;
  // The spread: a change that waits for a log checkpoint shows in the p95.
  const double mutate_median = percentile(mutate_times, 0.5);
  const double bare_median = percentile(bare_times, 0.5);
  const double mutate_p95 = percentile(mutate_times, 0.95);
  state.counters["mutate_median_ms"] = mutate_median;
  state.counters["mutate_p95_ms"] = mutate_p95;
  state.counters["bare_median_ms"] = bare_median;
  state.counters["median_to_bare_median"] = mutate_median / bare_median;
  state.counters["p95_to_median"] = mutate_p95 / mutate_median;
}
BENCHMARK(BM_MutateOnePatch)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1000);

// ----------------------------------------------------------- server batch

struct BatchLibrary {
  Library lib;
  int64_t seq = 0;
};

BatchLibrary& batch_library(size_t records) {
  static std::map<size_t, BatchLibrary> libraries;
  auto it = libraries.find(records);
  if (it != libraries.end()) return it->second;
  BatchLibrary& b = libraries[records];
  b.lib = open_library(records, "batch-" + std::to_string(records));
  {
    auto conn = b.lib.db->connection.lock();
    if (!(*conn)->exec("INSERT OR REPLACE INTO canonical_metadata(key,value) VALUES "
                       "('sync_epoch','E'),('last_applied_sync_id','0')"))
      std::abort();
  }
  // Ten local changes waiting for the service.
  platform::memory::MemoryWindowShell windows;
  for (int i = 0; i < 10; ++i) {
    mutations::MutationRequest r{"bookmarks", "update",
                                      {{"_id", b.lib.bookmark_ids[static_cast<size_t>(i) * 7]},
                                       {"title", "pending " + std::to_string(i)}},
                                      true};
    if (!mutations::mutate(*b.lib.db, "main", r, windows)) std::abort();
  }
  return b;
}

double apply_one_packet(BatchLibrary& b) {
  const std::string& id = b.lib.bookmark_ids[b.lib.bookmark_ids.size() / 2];
  json::Json packet = {{"seq", ++b.seq}, {"epoch", "E"},
                       {"changes", json::Json::array({{{"kind", "patch"}, {"object", "bookmarks"},
                                                       {"ids", {id}},
                                                       {"patch", {{"rating", b.seq % 5}}}}})}};
  auto t0 = Clock::now();
  auto events = mutations::apply_sync_packets(*b.lib.db, {packet});
  const double ms = ms_since(t0);
  if (!events) std::abort();
  return ms;
}

void BM_ServerBatch(benchmark::State& state) {
  BatchLibrary& small = batch_library(1000);
  BatchLibrary& large = batch_library(100000);
  double small_min = 1e300, large_min = 1e300;
  for (auto _ : state) {
    small_min = std::min(small_min, apply_one_packet(small));
    const double ms = apply_one_packet(large);
    large_min = std::min(large_min, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["large_ms"] = large_min;
  state.counters["small_ms"] = small_min;
  state.counters["large_to_small"] = large_min / small_min;
}
BENCHMARK(BM_ServerBatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// -------------------------------------------------------------- bulk patch

void BM_BulkPatch(benchmark::State& state) {
  static Library lib = open_library(100000, "bulk-100k");
  std::vector<std::string> ids(lib.bookmark_ids.begin(), lib.bookmark_ids.begin() + 1000);
  mutations::KeySet keys;
  for (const auto& id : ids) keys.insert({"bookmarks", id});
  double bulk_min = 1e300, refresh_min = 1e300;
  int n = 0;
  for (auto _ : state) {
    mutations::BulkMutationRequest r{"bookmarks", "update", ids,
                                          {{"rating", ++n % 5}, {"isFavorite", n % 2 == 0}}, true};
    auto t0 = Clock::now();
    auto reply = mutations::mutate_bulk(*lib.db, r);
    const double ms = ms_since(t0);
    if (!reply) state.SkipWithError(reply.error().text().c_str());
    // The index refresh of the same keys again, timed alone.
    {
      auto conn = lib.db->connection.lock();
      auto t1 = Clock::now();
      if (!mutations::refresh_query_index(*lib.db, **conn, keys)) std::abort();
      refresh_min = std::min(refresh_min, ms_since(t1));
    }
    bulk_min = std::min(bulk_min, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["bulk_ms"] = bulk_min;
  state.counters["index_refresh_ms"] = refresh_min;
  state.counters["index_share"] = refresh_min / bulk_min;
}
BENCHMARK(BM_BulkPatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
