// search_clipboard over 5,000 entries against the bare FTS5 statement it
// runs (prepared, bound and stepped with every column read), both timed in
// the same iteration. Counters: command_us, bare_us and command_to_bare
// (target: at most 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "app_state/local_database.h"
#include "bench/bench_folder.h"
#include "bench/history_bench_data.h"
#include "clipboard/clipboard_commands.h"
#include "clipboard/clipboard_item.h"
#include "common/fts_match.h"

namespace {

using namespace tavrenlok;
using Clock = std::chrono::steady_clock;

// Removes the scratch folder, with its history database, at exit.
bench::BenchFolderCleanup cleanup;

constexpr int kEntries = 5000;

// Built once by fixture(); Words seeded with 7 gives the same entries and query words each run.
struct Fixture {
  std::unique_ptr<LocalDatabase> db;
  bench::Words words{7};
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    std::string path = (bench::bench_folder() / "history.sqlite3").string();
    auto conn = open_local_database(path);
    if (!conn || !apply_local_schema(*conn)) std::abort();
    {
      // All 5,000 inserts run in one transaction, committed before the database is handed to
      // LocalDatabase.
      auto tx = sqlite::Transaction::begin(*conn);
      auto st = conn->prepare(
          "INSERT INTO clipboard_items(content, content_hash, created_at, pinned) "
          "VALUES (?1, ?2, ?3, ?4)");
      if (!tx || !st) std::abort();
      for (int i = 0; i < kEntries; ++i) {
        // The " #i" tail makes every entry's content, and so its content hash, distinct.
        std::string text = f.words.sentence(4, 40) + " #" + std::to_string(i);
        // created_at grows by 1 per entry, so later entries are newer; pinned is set where i % 97
        // == 0, i.e. entries 0, 97, …, 4947: 52 in all.
        st->bind(1, text).bind(2, clipboard::content_hash(text)).bind(3, int64_t{1'700'000'000'000} + i)
            .bind(4, int64_t{i % 97 == 0});
        if (!st->run()) std::abort();
        st->reset();
      }
      if (!tx->commit()) std::abort();
    }
    f.db = std::make_unique<LocalDatabase>(path, std::move(*conn));
    return f;
  }();
  return f;
}

// The statement search_clipboard runs, with nothing around it.
size_t bare_query(sqlite::Database& conn, const std::string& query, int64_t limit) {
  auto match = fts::build_fts_match_query(query);
  sqlite::Statement st;
  if (match) {
    st = std::move(*conn.prepare(
        "SELECT c.id, c.content, c.created_at, c.copy_count, c.pinned FROM clipboard_fts f "
        "JOIN clipboard_items c ON c.id = f.rowid WHERE clipboard_fts MATCH ?1 "
        "ORDER BY c.pinned DESC, bm25(clipboard_fts), c.created_at DESC LIMIT ?2"));
    st.bind(1, *match).bind(2, limit);
  } else {
    st = std::move(*conn.prepare(
        "SELECT id, content, created_at, copy_count, pinned FROM clipboard_items "
        "ORDER BY pinned DESC, created_at DESC LIMIT ?1"));
    st.bind(1, limit);
  }
  size_t rows = 0;
  while (*st.step()) {
    // Each column is read with the accessor for its type, so the bare side pays for the same data
    // the command returns.
    benchmark::DoNotOptimize(st.column_int(0));
    benchmark::DoNotOptimize(st.column_text_view(1));
    benchmark::DoNotOptimize(st.column_int(2));
    benchmark::DoNotOptimize(st.column_int(3));
    benchmark::DoNotOptimize(st.column_int(4));
    ++rows;
  }
  return rows;
}

void run(benchmark::State& state, const std::string& query) {
  Fixture& f = fixture();
  constexpr uint32_t kLimit = 50;
  double command_us = 0, bare_us = 0;
  size_t rows = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = clipboard::search_clipboard(*f.db, query, kLimit);
    auto t1 = Clock::now();
    if (!r) std::abort();
    benchmark::DoNotOptimize(r->text);
    {
      // The lock is held only for the bare query and is released before t2.
      auto conn = f.db->connection.lock();
      rows = bare_query(**conn, query, kLimit);
    }
    auto t2 = Clock::now();
    command_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
    bare_us += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["command_us"] = command_us / n;
  state.counters["bare_us"] = bare_us / n;
  state.counters["command_to_bare"] = command_us / bare_us;
  // The row count of the last iteration.
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_SearchClipboard_List(benchmark::State& s) { run(s, ""); }
void BM_SearchClipboard_CommonWord(benchmark::State& s) { run(s, fixture().words.word(0)); }
void BM_SearchClipboard_RareWord(benchmark::State& s) { run(s, fixture().words.word(4000)); }
// A two-letter prefix of a common word, which matches many entries.
void BM_SearchClipboard_Prefix(benchmark::State& s) { run(s, fixture().words.word(3).substr(0, 2)); }
void BM_SearchClipboard_TwoWords(benchmark::State& s) {
  run(s, fixture().words.word(1) + " " + fixture().words.word(2));
}

BENCHMARK(BM_SearchClipboard_List);
BENCHMARK(BM_SearchClipboard_CommonWord);
BENCHMARK(BM_SearchClipboard_RareWord);
BENCHMARK(BM_SearchClipboard_Prefix);
BENCHMARK(BM_SearchClipboard_TwoWords);

}  // namespace

BENCHMARK_MAIN();
