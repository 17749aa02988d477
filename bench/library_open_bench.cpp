// Opening the library database (schema, migrations and the query index
// bootstrap) against the floor of the same run: a bare
// "SELECT object, id, data" over the same rows with every document parsed by
// simdjson. Reports open_ms, floor_ms and open_to_floor, the fastest of
// each (target: at most 3 at 100k records), the medians of each and their
// ratio (median_to_floor_median), the first run's open and its ratio to the
// floor measured just before it (first_open_ms, first_to_floor: the
// library is made in a child process, so that, as at a user's start, the
// first open grows the heap and has every page it fills faulted in), and
// the index's memory per
// document (target: at most 1.5 KB at 100k records), measured as the heap
// the index holds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/bench_stats.h"
#include "support/library_generator.h"
#include "cloud_data/canonical_database.h"
#include "cloud_data/index_bootstrap.h"
#include "cloud_data/schema.h"

namespace {

using namespace tavrenlok;
using bench::ms_since;
using bench::median;

bench::BenchFolderCleanup cleanup;

std::string bench_folder() { return bench::bench_folder().string(); }

// A library file with about `records` rows, created once per size, in a
// child process: the benchmark's own heap then has never held the
// generated rows nor an index when the first open runs, as at a user's
// start.
const std::string& library(size_t records) {
  static std::map<size_t, std::string> paths;
  auto it = paths.find(records);
  if (it != paths.end()) return it->second;
  std::string path = bench_folder() + "/library-" + std::to_string(records) + ".sqlite3";
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    bool made = false;
    {
      auto db = sqlite::Database::open(path);
      made = db && cloud_data::apply_canonical_schema(*db) &&
             bench::insert_library(*db, bench::generate_library({records, 42}));
    }
    // One open assigns the doc ids, as any earlier start of the program has.
    made = made && cloud_data::open_canonical_database(path).has_value();
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return paths.emplace(records, path).first->second;
}

// The floor: read every live row and parse its data.
double floor_ms(const std::string& path, size_t* rows) {
  auto t0 = std::chrono::steady_clock::now();
  auto db = sqlite::Database::open(path);
  if (!db) std::abort();
  auto st = db->prepare("SELECT object, id, data FROM canonical_entities");
  if (!st) std::abort();
  simdjson::dom::parser parser;
  size_t n = 0;
  while (*st->step()) {
    benchmark::DoNotOptimize(st->column_text_view(0));
    benchmark::DoNotOptimize(st->column_text_view(1));
    std::string_view data = st->column_text_view(2);
    simdjson::dom::element doc;
    if (parser.parse(data.data(), data.size(), true).get(doc)) std::abort();
    benchmark::DoNotOptimize(doc);
    ++n;
  }
  *rows = n;
  return ms_since(t0);
}

// Floor and open alternate in every iteration, so both see the same state
// of the machine; the ratio is taken between the fastest run of each (the
// least disturbed by other work) and between the means.
void BM_OpenLibrary(benchmark::State& state) {
  const std::string& path = library(static_cast<size_t>(state.range(0)));
  double open_total = 0, floor_total = 0;
  double open_min = 1e300, floor_min = 1e300;
  std::vector<double> opens, floors;
  double first_open = 0, first_floor = 0;
  size_t rows = 0;
  for (auto _ : state) {
    double f = floor_ms(path, &rows);
    auto t0 = std::chrono::steady_clock::now();
    auto db = cloud_data::open_canonical_database(path);
    double ms = ms_since(t0);
    if (!db) state.SkipWithError(db.error().text().c_str());
    if (opens.empty()) {
      first_open = ms;
      first_floor = f;
    }
    floor_total += f;
    open_total += ms;
    floor_min = std::min(floor_min, f);
    open_min = std::min(open_min, ms);
    opens.push_back(ms);
    floors.push_back(f);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["open_ms"] = open_min;
  state.counters["floor_ms"] = floor_min;
  state.counters["open_to_floor"] = open_min / floor_min;
  state.counters["open_to_floor_mean"] = open_total / floor_total;
  const double open_median = median(opens), floor_median = median(floors);
  state.counters["open_median_ms"] = open_median;
  state.counters["floor_median_ms"] = floor_median;
  state.counters["median_to_floor_median"] = open_median / floor_median;
  state.counters["first_open_ms"] = first_open;
  state.counters["first_to_floor"] = first_open / first_floor;
}
BENCHMARK(BM_OpenLibrary)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(250000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

size_t heap_in_use() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void BM_IndexMemory(benchmark::State& state) {
  const std::string& path = library(static_cast<size_t>(state.range(0)));
  auto db = sqlite::Database::open(path);
  if (!db) std::abort();
  size_t docs = 0, held = 0, estimate = 0, postings = 0;
  for (auto _ : state) {
    malloc_trim(0);
    size_t before = heap_in_use();
    auto index = cloud_data::bootstrap_query_index(*db);
    if (!index) state.SkipWithError(index.error().text().c_str());
    malloc_trim(0);
    held = heap_in_use() - before;
    docs = index->document_count();
    estimate = index->heap_bytes();
    postings = index->posting_count();
  }
  state.counters["documents"] = static_cast<double>(docs);
  state.counters["postings"] = static_cast<double>(postings);
  state.counters["bytes_per_doc"] = static_cast<double>(held) / static_cast<double>(docs);
  state.counters["estimate_per_doc"] = static_cast<double>(estimate) / static_cast<double>(docs);
}
BENCHMARK(BM_IndexMemory)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
