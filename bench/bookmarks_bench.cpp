// The bookmark import and search_bookmarks over 50,000 imported bookmarks,
// each against a baseline timed in the same iteration:
// - import (read the profile files, hash, write) against inserting the same
//   rows, with their full-text rows, in one transaction (target: at most 3);
// - search against the bare FTS5 statement it runs, prepared, bound and
//   stepped with every column read (target: at most 3).
// Counters: command_us / bare_us and command_to_bare.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_state/local_database.h"
#include "bench/bench_folder.h"
#include "bench/history_bench_data.h"
#include "bookmarks/bookmark_commands.h"
#include "bookmarks/bookmark_import.h"
#include "common/fts_match.h"
#include "common/json.h"

namespace {

using namespace tavrenlok;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Removes the scratch folder at exit, with the profile files and the history database the fixture
// writes into it.
bench::BenchFolderCleanup cleanup;

// The five profiles' counts add up to this (20,000 + 10,000 + 10,000 + 5,000 + 5,000); fixture()
// aborts if the gathered rows differ from it, and every timed import must report exactly this
// many.
constexpr int kBookmarks = 50000;

// Profiles and their share of the bookmarks.
struct Profile {
  // Path under the fixture's config folder where this profile's Bookmarks file is written.
  const char* folder;
  int count;
};
constexpr Profile kProfiles[] = {
    {"google-chrome/Default", 20000},
    {"google-chrome/Profile 1", 10000},
    {"BraveSoftware/Brave-Browser/Default", 10000},
    {"microsoft-edge/Default", 5000},
    {"chromium/Default", 5000},
};

// Built once by fixture() and shared by every benchmark in the process; Words seeded with 11
// yields the same titles, URLs and query words on each run.
struct Fixture {
  std::string history_path;
  bookmarks::BookmarkSources sources;
  // Gathered once and reinserted by insert_rows on every import iteration.
  std::vector<bookmarks::ImportedBookmark> rows;  // what an import writes
  // Kept open for the search benchmarks; run_search locks its connection for the bare query.
  std::unique_ptr<LocalDatabase> db;
  bench::Words words{11};
};

// One profile's file: folders three levels deep holding 25 bookmarks each,
// nodes with the members browsers write.
std::string profile_file(bench::Words& w, int count, int& serial) {
  using json::Json;
  Json bar = {{"type", "folder"}, {"name", "Bookmarks bar"}, {"children", Json::array()}};
  Json* folder = nullptr;
  // At i = 0, 25, 50, … a new top folder holding one middle folder holding one leaf folder is
  // added to the bar, and folder is re-taken to that leaf, so each run of 25 bookmarks sits three
  // levels below the bar; 20,000 bookmarks give 800 top folders.
  for (int i = 0; i < count; ++i) {
    if (i % 25 == 0) {
      Json top = {{"type", "folder"}, {"name", w.sentence(1, 2)}, {"children", Json::array()}};
      Json mid = {{"type", "folder"}, {"name", w.sentence(1, 3)}, {"children", Json::array()}};
      mid["children"].push_back(
          Json{{"type", "folder"}, {"name", w.sentence(1, 2)}, {"children", Json::array()}});
      top["children"].push_back(std::move(mid));
      bar["children"].push_back(std::move(top));
      folder = &bar["children"].back()["children"][0]["children"][0];
    }
    // serial is shared across all profiles by reference, so ids, guids and URL tails stay unique
    // over the whole 50,000.
    ++serial;
    folder->at("children").push_back(Json{
        {"date_added", "13350000000000000"},
        {"guid", "00000000-0000-4000-8000-" + std::to_string(100000000000 + serial)},
        {"id", std::to_string(serial)},
        {"name", w.sentence(2, 9)},
        {"type", "url"},
        {"url", "https://" + w.draw() + ".example/" + w.draw() + "/" + std::to_string(serial)},
    });
  }
  // The other and synced roots exist but stay empty, so every bookmark comes from the bar.
  Json file = {{"checksum", "0"},
               {"roots",
                {{"bookmark_bar", bar},
                 {"other", {{"type", "folder"}, {"name", "Other bookmarks"}, {"children", Json::array()}}},
                 {"synced", {{"type", "folder"}, {"name", "Mobile bookmarks"}, {"children", Json::array()}}}}},
               {"version", 1}};
  return file.dump(3);
}

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    fs::path config = bench::bench_folder() / "config";
    int serial = 0;
    for (const Profile& p : kProfiles) {
      fs::create_directories(config / p.folder);
      // Each profile gets its own Bookmarks file under config/<folder>, and config_home points the
      // gatherer at config.
      std::ofstream(config / p.folder / "Bookmarks") << profile_file(f.words, p.count, serial);
    }
    f.sources.config_home = config.string();
    f.rows = bookmarks::gather_bookmarks(f.sources);
    if (f.rows.size() != kBookmarks) std::abort();
    f.history_path = (bench::bench_folder() / "history.sqlite3").string();
    auto conn = open_local_database(f.history_path);
    if (!conn || !apply_local_schema(*conn)) std::abort();
    f.db = std::make_unique<LocalDatabase>(f.history_path, std::move(*conn));
    // One import before any benchmark, so the search benchmarks find the table filled whether or
    // not the import benchmark has run.
    if (!bookmarks::import_browser_bookmarks(f.history_path, f.sources)) std::abort();
    return f;
  }();
  return f;
}

// The floor of an import: the gathered rows inserted with their full-text
// rows (through the triggers) in one transaction.
void insert_rows(const std::string& path, const std::vector<bookmarks::ImportedBookmark>& rows) {
  auto db = open_local_database(path);
  if (!db) std::abort();
  auto tx = sqlite::Transaction::begin(*db);
  // Empties the table first so every iteration inserts the same 50,000 rows rather than adding to
  // what the import just wrote.
  if (!tx || !db->exec("DELETE FROM bookmarks")) std::abort();
  auto st = db->prepare(
      "INSERT INTO bookmarks(id, title, url, folder, source, imported_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st) std::abort();
  for (const auto& b : rows) {
    st->bind(1, b.id).bind(2, b.title).bind(3, b.url).bind(4, b.folder).bind(5, b.source)
        .bind(6, int64_t{1'700'000'000});
    if (!st->run()) std::abort();
    // Reset lets the one prepared statement be rebound for the next row.
    st->reset();
  }
  if (!tx->commit()) std::abort();
}

void BM_ImportBookmarks(benchmark::State& state) {
  Fixture& f = fixture();
  double command_us = 0, bare_us = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The import is timed from t0 to t1 and the baseline from t1 to t2 in the same iteration, so
    // both see the same machine state.
    auto n = bookmarks::import_browser_bookmarks(f.history_path, f.sources);
    auto t1 = Clock::now();
    if (!n || *n != kBookmarks) std::abort();
    insert_rows(f.history_path, f.rows);
    auto t2 = Clock::now();
    command_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
    bare_us += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["command_us"] = command_us / n;
  state.counters["bare_us"] = bare_us / n;
  // A ratio of totals equals the ratio of means, since both share the iteration count; 600 ms
  // against 200 ms gives 3.
  state.counters["command_to_bare"] = command_us / bare_us;
}
// Two iterations only, since each one writes the 50,000 rows twice.
BENCHMARK(BM_ImportBookmarks)->Unit(benchmark::kMillisecond)->Iterations(2);

size_t bare_search(sqlite::Database& conn, const std::string& query, int64_t limit) {
  // When no match expression is built (as for the empty List query), the statement lists by title
  // instead of searching.
  auto match = fts::build_fts_match_query(query);
  sqlite::Statement st;
  if (match) {
    st = std::move(*conn.prepare(
        "SELECT b.id, b.title, b.url, b.folder, b.source FROM bookmarks_fts f "
        "JOIN bookmarks b ON b.rowid = f.rowid WHERE bookmarks_fts MATCH ?1 "
        "ORDER BY bm25(bookmarks_fts) LIMIT ?2"));
    st.bind(1, *match).bind(2, limit);
  } else {
    st = std::move(*conn.prepare(
        "SELECT id, title, url, folder, source FROM bookmarks ORDER BY title COLLATE NOCASE "
        "LIMIT ?1"));
    st.bind(1, limit);
  }
  size_t rows = 0;
  while (*st.step()) {
    // All five columns are read, so the bare side pays for the row data as the command does.
    for (int c = 0; c < 5; ++c) benchmark::DoNotOptimize(st.column_text_view(c));
    ++rows;
  }
  return rows;
}

void run_search(benchmark::State& state, const std::string& query) {
  Fixture& f = fixture();
  constexpr uint32_t kLimit = 50;
  double command_us = 0, bare_us = 0;
  size_t rows = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = bookmarks::search_bookmarks(*f.db, query, kLimit);
    auto t1 = Clock::now();
    if (!r) std::abort();
    benchmark::DoNotOptimize(r->text);
    {
      // The lock is held only for the bare query; its release falls before t2 and counts toward
      // bare_us.
      auto conn = f.db->connection.lock();
      rows = bare_search(**conn, query, kLimit);
    }
    auto t2 = Clock::now();
    command_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
    bare_us += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["command_us"] = command_us / n;
  state.counters["bare_us"] = bare_us / n;
  state.counters["command_to_bare"] = command_us / bare_us;
  // The row count of the last iteration, the same query each time.
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_SearchBookmarks_List(benchmark::State& s) { run_search(s, ""); }
void BM_SearchBookmarks_CommonWord(benchmark::State& s) { run_search(s, fixture().words.word(0)); }
void BM_SearchBookmarks_RareWord(benchmark::State& s) { run_search(s, fixture().words.word(4500)); }
void BM_SearchBookmarks_Prefix(benchmark::State& s) {
  run_search(s, fixture().words.word(5).substr(0, 2));
}
// The generated words are built from two-letter syllables ending in a digit and cannot spell this,
// so any hits come from text other than those words.
void BM_SearchBookmarks_Browser(benchmark::State& s) { run_search(s, "brave"); }
void BM_SearchBookmarks_TwoWords(benchmark::State& s) {
  run_search(s, fixture().words.word(1) + " " + fixture().words.word(2));
}

BENCHMARK(BM_SearchBookmarks_List);
BENCHMARK(BM_SearchBookmarks_CommonWord);
BENCHMARK(BM_SearchBookmarks_RareWord);
BENCHMARK(BM_SearchBookmarks_Prefix);
BENCHMARK(BM_SearchBookmarks_Browser);
BENCHMARK(BM_SearchBookmarks_TwoWords);

}  // namespace

BENCHMARK_MAIN();
