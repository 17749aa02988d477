// The library's reads on the generated 100k-record library, each against a
// baseline measured in the same run:
//   - a filtered get_data page of 50 without facets, against the same
//     filter answered by hand: a Roaring intersection of the prepared
//     postings, minus the deleted and archived postings, then the first 50
//     members walked off the prepared createdAt order (target: at most 5x);
//   - get_data with the default facets over all bookmarks, against two
//     floors over the same result documents: one plain pass that counts
//     the same fields' texts in hash maps, and a pass over the same texts
//     interned beforehand into arrays of value ids (target: at most 1.5x
//     the interned floor), after checking that get_data's facets equal a
//     scan of the documents' fields;
//   - search_library for a rare word, a common word and a single letter,
//     cold (right after a write, so no kept page answers) and warm (the
//     same request again), against the bare ranked FTS5 query for the same
//     text (the match and the object test on canonical_fts alone, ORDER BY
//     rank LIMIT 40; target: at most 1.5x), after checking that it answers
//     the same rows as the joined statement and that a kept page answers
//     what a fresh search does;
//   - fetch_objects of 500 bookmarks, against 500 bare point reads whose
//     stored texts are joined into one array (target: at most 1.5x);
//   - the lazy materialization of one new field over all bookmarks: its
//     time, and the longest a concurrent reader of the index waited;
//   - the heap a freshly built index holds per record (malloc's in-use
//     bytes before and after), against the documents' fields alone.
// Ratios are reported as counters (x_baseline). TAVRENLOK_BENCH_RECORDS
// sets a smaller library: CI runs the checks on one (the timings of such a
// run mean nothing), and the program exits 1 when a check failed.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "bench/answer_checks.h"
#include "bench/bench_stats.h"
#include "support/library_generator.h"
#include "cloud_data/canonical_database.h"
#include "cloud_data/get_data.h"
#include "cloud_data/index_bootstrap.h"
#include "cloud_data/launcher_search.h"
#include "cloud_data/lazy_materialization.h"
#include "cloud_data/metadata.h"
#include "cloud_data/read_commands.h"
#include "cloud_data/schema.h"
#include "query_engine/facets.h"
#include "query_engine/fts_query.h"
#include "query_engine/status_mask.h"
#include "query_engine/value_text.h"

namespace {

using namespace tavrenlok;
using bench::ms_since;
using Clock = std::chrono::steady_clock;
using query_engine::QueryIndex;
using json::Json;

// 100k unless TAVRENLOK_BENCH_RECORDS says otherwise.
size_t record_count() {
  const char* env = std::getenv("TAVRENLOK_BENCH_RECORDS");
  return env && *env ? std::strtoull(env, nullptr, 10) : 100'000;
}

using tavrenlok::bench::fail_check;

struct Library {
  std::string folder;
  std::unique_ptr<cloud_data::CanonicalDatabase> db;
  ~Library() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// The generated library, with its full-text rows, opened once.
Library& library() {
  static Library lib;
  static bool ready = [] {
    Library& l = lib;
    l.folder = (std::filesystem::temp_directory_path() /
                ("tavrenlok-query-bench-" + std::to_string(::getpid())))
                   .string();
    std::filesystem::create_directories(l.folder);
    std::string path = l.folder + "/canonical.sqlite3";
    {
      auto db = sqlite::Database::open(path);
      if (!db || !cloud_data::apply_canonical_schema(*db)) std::abort();
      if (!bench::insert_library(*db, bench::generate_library({record_count(), 42}))) std::abort();
      if (!db->exec("INSERT INTO canonical_fts(entity_id,object,title,description,note,url) "
                    "SELECT id,object,title,description,note,url FROM canonical_entities"))
        std::abort();
    }
    auto db = cloud_data::open_canonical_database(path);
    if (!db) std::abort();
    l.db = std::move(*db);
    return true;
  }();
  (void)ready;
  return lib;
}

Result<json::JsonText> get_data(const std::string& request) {
  TAV_TRY_ASSIGN(json::Document doc, json::parse_strict(request));
  TAV_TRY_ASSIGN(auto r, query_engine::GetDataRequest::decode(doc, doc.value));
  return cloud_data::get_data(*library().db, std::move(r));
}

// A tag and a type that pick a few percent of the bookmarks.
std::pair<std::string, std::string> filter_values() {
  auto guard = library().db->query_index.read();
  const QueryIndex& index = **guard;
  std::string tag;
  uint64_t best = 0;
  for (uint32_t doc : *index.object_docs("tags")) {
    std::string t(index.document(doc)->id);
    if (const auto* p = index.value_docs("bookmarks", "tags", t); p && p->cardinality() > best) {
      best = p->cardinality();
      tag = t;
    }
  }
  return {tag, "article"};
}

// Filters: 0 a tag and a type (a handful of bookmarks), 1 a type (a few
// thousand), 2 a tag (tens).
void BM_FilteredPage(benchmark::State& state) {
  auto [tag, type] = filter_values();
  const bool with_tag = state.range(0) != 1, with_type = state.range(0) != 2;
  std::string leaves;
  if (with_tag) leaves += R"({"field":"tags","condition":"includes","value":")" + tag + R"("})";
  if (with_type)
    leaves += std::string(with_tag ? "," : "") + R"({"field":"type","condition":"is","value":")" +
              type + R"("})";
  const std::string request = R"({"queryObject":{"operator":"and","filters":[)" + leaves +
                              R"(]},"paginationOptions":{"page":1,"pageSize":50},"includeFacets":false})";
  if (!get_data(request)) std::abort();  // materializes nothing, warms up

  auto baseline = [&] {
    auto guard = library().db->query_index.read();
    const QueryIndex& index = **guard;
    Roaring r = with_tag ? index.value_docs("bookmarks", "tags", tag)->to_roaring()
                         : index.value_docs("bookmarks", "type", type)->to_roaring();
    if (with_tag && with_type) index.value_docs("bookmarks", "type", type)->and_into(r);
    for (const char* flag : {"isDeleted", "isArchived"})
      if (const auto* p = index.value_docs("bookmarks", flag, "true")) r -= p->to_roaring();
    std::vector<std::string> page;
    const auto& order = *index.sort_order("bookmarks", "createdAt");
    for (size_t i = order.size(); i-- > 0 && page.size() < 50;)
      if (r.contains(order[i])) page.emplace_back(index.document(order[i])->id);
    benchmark::DoNotOptimize(page);
    return r.cardinality();
  };
  double ours = 0, base = 0;
  uint64_t matched = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = get_data(request);
    ours += ms_since(t0);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
    t0 = Clock::now();
    matched = baseline();
    base += ms_since(t0);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["get_data_ms"] = ours / n;
  state.counters["baseline_ms"] = base / n;
  state.counters["x_baseline"] = ours / base;
  state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_FilteredPage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const std::vector<std::string> kDefaultFacets = {
    "parent", "tags",       "domain",     "type",           "objectType",    "color",      "rating",
    "status", "readStatus", "isFavorite", "withHighlights", "withBacklinks", "withoutTags"};

void BM_DefaultFacets(benchmark::State& state) {
  const std::string request =
      R"({"paginationOptions":{"page":1,"pageSize":1},"includeIds":false,"queryContext":{"dashboard":"all"}})";
  auto first = get_data(request);
  if (!first) std::abort();

  // The result documents: every bookmark the "all" dashboard shows (taken
  // outside the timing).
  const Roaring result = [&] {
    auto guard = library().db->query_index.read();
    const QueryIndex& index = **guard;
    return query_engine::apply_status_mask(index, "bookmarks", index.object_docs_copy("bookmarks"), "all");
  }();

  // The answers: get_data's facets are the column count over its result,
  // and the column count equals a scan of the documents' fields.
  {
    auto guard = library().db->query_index.read();
    const QueryIndex& index = **guard;
    Json columns = query_engine::compute_facets(index, result, kDefaultFacets);
    Json scan = query_engine::compute_facets_by_scan(index, result, kDefaultFacets);
    Json answered = Json::parse(first->text)["facets"];
    if (columns != scan || answered != columns) {
      fail_check(state, "facets differ from the scan of the documents");
    }
  }

  // Floor 1: one pass over the result documents counting the same fields'
  // texts in hash maps.
  auto hash_map_pass = [&] {
    auto guard = library().db->query_index.read();
    const QueryIndex& index = **guard;
    auto t0 = Clock::now();
    std::unordered_map<std::string, std::unordered_map<std::string, uint64_t>> counts;
    std::vector<std::pair<query_engine::FieldId, std::unordered_map<std::string, uint64_t>*>> fields;
    for (const std::string& f : kDefaultFacets)
      fields.push_back({query_engine::FieldNames::intern(f), &counts[f]});
    for (uint32_t doc : result) {
      auto view = index.document(doc);
      if (!view) continue;
      for (auto& [id, map] : fields) {
        auto v = view->fields.find(id);
        if (!v) continue;
        query_engine::for_each_value_text(*v, [&](std::string_view t) { ++(*map)[std::string(t)]; });
      }
    }
    benchmark::DoNotOptimize(counts);
    return ms_since(t0);
  };

  // Floor 2: the same texts interned beforehand (outside the timing) into
  // one array of value ids per field over the result documents; the timed
  // part walks the result and counts ids in flat arrays.
  struct Interned {
    std::vector<uint32_t> start, ids;  // per result position
    size_t distinct = 0;
  };
  std::vector<Interned> interned;
  {
    auto guard = library().db->query_index.read();
    const QueryIndex& index = **guard;
    for (const std::string& f : kDefaultFacets) {
      Interned col;
      std::unordered_map<std::string, uint32_t> dict;
      query_engine::FieldId id = query_engine::FieldNames::intern(f);
      for (uint32_t doc : result) {
        col.start.push_back(static_cast<uint32_t>(col.ids.size()));
        auto view = index.document(doc);
        if (!view) continue;
        auto v = view->fields.find(id);
        if (!v) continue;
        query_engine::for_each_value_text(*v, [&](std::string_view t) {
          auto [it, fresh] = dict.emplace(std::string(t), static_cast<uint32_t>(dict.size()));
          col.ids.push_back(it->second);
        });
      }
      col.start.push_back(static_cast<uint32_t>(col.ids.size()));
      col.distinct = dict.size();
      interned.push_back(std::move(col));
    }
  }
  auto interned_pass = [&] {
    auto guard = library().db->query_index.read();
    const QueryIndex& index = **guard;
    auto t0 = Clock::now();
    std::vector<std::vector<uint32_t>> counts;
    for (const Interned& col : interned) {
      std::vector<uint32_t> c(col.distinct, 0);
      size_t pos = 0;
      for (uint32_t doc : result) {
        benchmark::DoNotOptimize(index.facet_row(doc));  // the result walked doc by doc
        for (uint32_t i = col.start[pos]; i < col.start[pos + 1]; ++i) ++c[col.ids[i]];
        ++pos;
      }
      counts.push_back(std::move(c));
    }
    benchmark::DoNotOptimize(counts);
    return ms_since(t0);
  };

  // The facet count alone (no request around it), over the columns and by
  // the scan of the documents' fields (the count before the columns).
  auto count_only = [&](bool by_scan) {
    auto guard = library().db->query_index.read();
    auto t0 = Clock::now();
    Json f = by_scan ? query_engine::compute_facets_by_scan(**guard, result, kDefaultFacets)
                     : query_engine::compute_facets(**guard, result, kDefaultFacets);
    benchmark::DoNotOptimize(f);
    return ms_since(t0);
  };
  double ours = 0, hash_floor = 0, interned_floor = 0, facets_only = 0, scan_only = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = get_data(request);
    ours += ms_since(t0);
    if (!r) state.SkipWithError(r.error().text().c_str());
    hash_floor += hash_map_pass();
    interned_floor += interned_pass();
    facets_only += count_only(false);
    scan_only += count_only(true);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["get_data_ms"] = ours / n;
  state.counters["hash_map_floor_ms"] = hash_floor / n;
  state.counters["interned_floor_ms"] = interned_floor / n;
  state.counters["compute_facets_ms"] = facets_only / n;
  state.counters["by_scan_ms"] = scan_only / n;
  {
    // What the index holds once the facets were counted (columns included).
    auto guard = library().db->query_index.read();
    state.counters["index_estimate_bytes_per_record"] =
        static_cast<double>((*guard)->heap_bytes()) / static_cast<double>((*guard)->document_count());
  }
  state.counters["x_hash_map_floor"] = ours / hash_floor;
  state.counters["x_interned_floor"] = ours / interned_floor;
}
BENCHMARK(BM_DefaultFacets)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The rows of the joined statement, for the check that the ranked-first
// search answers the same.
std::vector<std::string> joined_statement_ids(sqlite::Database& conn, const std::string& match) {
  auto st = conn.prepare(
      "SELECT e.id FROM canonical_fts f JOIN canonical_entities e ON e.id = f.entity_id AND "
      "e.object = f.object WHERE canonical_fts MATCH ?1 AND f.object = 'bookmarks' ORDER BY "
      "bm25(canonical_fts) LIMIT ?2");
  st->bind(1, match).bind(2, int64_t{40});
  return *query_engine::collect_text_column(*st);
}

// Each round: a write to the library first (outside the timing), then the
// search twice: cold (the kept pages were dropped by the write) and warm
// (the page kept by the cold one), each against the bare ranked statement.
void BM_SearchLibrary(benchmark::State& state) {
  // A word of one url (and its numeric neighbours), a common word, a letter.
  static const char* kTexts[] = {"12345", "garden", "g"};
  const std::string text = kTexts[state.range(0)];
  state.SetLabel(text);
  cloud_data::SearchLibraryRequest request{text, 40};
  const std::string match = *query_engine::build_fts_match_query(text);
  auto& db = *library().db;
  auto write = [&](int64_t round) {
    auto conn = db.connection.lock();
    if (!cloud_data::write_metadata_int(**conn, "bench_round", round)) std::abort();
  };
  {
    auto conn = db.connection.lock();
    auto rows = cloud_data::search_library_rows(**conn, request);
    std::vector<std::string> ids;
    for (const auto& r : *rows) ids.push_back(r.id);
    if (ids != joined_statement_ids(**conn, match)) {
      fail_check(state, "rows differ from the statement");
    }
  }
  // The kept page answers what a search without it answers.
  write(-1);
  auto cold_answer = cloud_data::search_library(db, request);
  auto warm_answer = cloud_data::search_library(db, request);
  json::JsonText uncached;
  {
    auto conn = db.connection.lock();
    uncached = cloud_data::library_search_entries(*cloud_data::search_library_rows(**conn, request));
  }
  if (!cold_answer || !warm_answer || cold_answer->text != uncached.text ||
      warm_answer->text != uncached.text) {
    fail_check(state, "kept page differs from a fresh search");
  }

  double cold = 0, warm = 0, base = 0;
  int64_t round = 0;
  for (auto _ : state) {
    write(round++);
    auto t0 = Clock::now();
    auto r = cloud_data::search_library(db, request);
    cold += ms_since(t0);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
    t0 = Clock::now();
    r = cloud_data::search_library(db, request);
    warm += ms_since(t0);
    benchmark::DoNotOptimize(r);
    t0 = Clock::now();
    {
      auto conn = db.connection.lock();
      auto st = (*conn)->prepare(
          "SELECT entity_id FROM canonical_fts WHERE canonical_fts MATCH ?1 AND object = "
          "'bookmarks' ORDER BY rank LIMIT ?2");
      st->bind(1, match).bind(2, int64_t{40});
      auto ids = query_engine::collect_text_column(*st);
      benchmark::DoNotOptimize(ids);
    }
    base += ms_since(t0);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["cold_ms"] = cold / n;
  state.counters["warm_ms"] = warm / n;
  state.counters["baseline_ms"] = base / n;
  state.counters["x_baseline_cold"] = cold / base;
  state.counters["x_baseline_warm"] = warm / base;
}
BENCHMARK(BM_SearchLibrary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// fetch_objects of 500 bookmarks spread over the library, against the same
// 500 point reads by bare SQLite with the stored texts joined into one
// array (no parse at all); checked first against the stored values written
// by the JSON tree's writer.
void BM_FetchObjects(benchmark::State& state) {
  auto& db = *library().db;
  cloud_data::FetchObjectsRequest request{"bookmarks", {}};
  {
    auto conn = db.connection.lock();
    auto st = (*conn)->prepare("SELECT id FROM canonical_entities WHERE object='bookmarks' ORDER BY id");
    auto all = *query_engine::collect_text_column(*st);
    size_t step = std::max<size_t>(1, all.size() / 500);
    for (size_t i = 0; i < all.size() && request.ids.size() < 500; i += step) request.ids.push_back(all[i]);
  }
  auto floor = [&] {
    auto conn = db.connection.lock();
    auto st = (*conn)->prepare_cached("SELECT data FROM canonical_entities WHERE object = ?1 AND id = ?2");
    std::string out = "[";
    for (const std::string& id : request.ids) {
      st->reset();
      st->bind(1, std::string_view("bookmarks")).bind(2, id);
      if (!*st->step()) continue;
      if (out.size() > 1) out += ',';
      out += st->column_text_view(0);
    }
    out += ']';
    return out;
  };
  {
    auto ours = cloud_data::fetch_objects(db, request);
    std::string expected = "[";
    auto conn = db.connection.lock();
    auto st = (*conn)->prepare("SELECT data FROM canonical_entities WHERE object = 'bookmarks' AND id = ?1");
    for (const std::string& id : request.ids) {
      st->reset();
      st->bind(1, id);
      if (!*st->step()) continue;
      if (expected.size() > 1) expected += ',';
      expected += json::write_value(*json::parse(st->column_text_view(0)));
    }
    expected += ']';
    if (!ours || ours->text != expected) {
      fail_check(state, "fetch_objects answers differently");
    }
  }
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = cloud_data::fetch_objects(db, request);
    ours += ms_since(t0);
    benchmark::DoNotOptimize(r);
    t0 = Clock::now();
    auto f = floor();
    base += ms_since(t0);
    benchmark::DoNotOptimize(f);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["fetch_ms"] = ours / n;
  state.counters["baseline_ms"] = base / n;
  state.counters["x_baseline"] = ours / base;
  state.counters["ids"] = static_cast<double>(request.ids.size());
}
BENCHMARK(BM_FetchObjects)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One new field over every bookmark, with a reader polling the index,
// against a floor of the same rows read with one statement and each
// record parsed whole by one simdjson parser on one thread (no index work).
void BM_LazyMaterialization(benchmark::State& state) {
  auto& db = *library().db;
  int round = 0;
  double total = 0, worst_wait = 0, floor = 0;
  auto read_and_parse = [&] {
    auto conn = db.connection.lock();
    auto t0 = Clock::now();
    auto st = (*conn)->prepare("SELECT id, data FROM canonical_entities WHERE object = 'bookmarks'");
    query_engine::ValueParser parser;
    size_t n = 0;
    while (*st->step()) {
      auto v = parser.parse(st->column_text_view(1));
      n += v && v->ref().is_object();
    }
    benchmark::DoNotOptimize(n);
    return ms_since(t0);
  };
  for (auto _ : state) {
    std::string field = round++ % 2 ? "excerpt" : "wordCount";
    // Forget the field between rounds by installing a fresh index.
    state.PauseTiming();
    {
      auto conn = db.connection.lock();
      auto fresh = cloud_data::bootstrap_query_index(**conn);
      auto guard = db.query_index.write();
      **guard = std::move(*fresh);
    }
    floor += read_and_parse();
    state.ResumeTiming();
    std::atomic<bool> done = false;
    double wait = 0;
    std::thread reader([&] {
      while (!done) {
        auto t0 = Clock::now();
        auto guard = db.query_index.read();
        wait = std::max(wait, ms_since(t0));
        benchmark::DoNotOptimize(guard);
      }
    });
    auto t0 = Clock::now();
    {
      auto conn = db.connection.lock();
      auto r = cloud_data::materialize_fields(**conn, db.query_index, "bookmarks", {field});
      if (!r) state.SkipWithError(r.error().text().c_str());
    }
    total += ms_since(t0);
    done = true;
    reader.join();
    worst_wait = std::max(worst_wait, wait);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["materialize_ms"] = total / n;
  state.counters["read_parse_floor_ms"] = floor / n;
  state.counters["x_read_parse_floor"] = total / floor;
  state.counters["worst_reader_wait_ms"] = worst_wait;
  state.counters["wait_share"] = worst_wait / (total / n);
}
BENCHMARK(BM_LazyMaterialization)->Unit(benchmark::kMillisecond)->Iterations(4);

// The memory of a freshly built index: the heap it holds once the
// bootstrap is done (malloc's in-use bytes, all arenas, before and after,
// the build's scratch freed), per record, against the records' projected
// fields stored as compact values and nothing else (the documents alone,
// measured the same way on copies). Target: at most 1,200 B per record.
size_t heap_in_use() {
  struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_IndexMemory(benchmark::State& state) {
  auto& db = *library().db;
  double per_record = 0, documents_only = 0, estimate = 0, records = 0;
  for (auto _ : state) {
    auto conn = db.connection.lock();
    ::malloc_trim(0);
    const size_t before = heap_in_use();
    auto fresh = cloud_data::bootstrap_query_index(**conn);
    if (!fresh) {
      state.SkipWithError(fresh.error().text().c_str());
      break;
    }
    ::malloc_trim(0);
    const size_t after = heap_in_use();
    records = static_cast<double>(fresh->document_count());
    per_record = static_cast<double>(after - before) / records;
    estimate = static_cast<double>(fresh->heap_bytes()) / records;

    // The floor: the same documents' fields as compact values, nothing else.
    std::vector<query_engine::Value> copies;
    copies.reserve(fresh->document_count());
    const size_t floor_before = heap_in_use();
    for (const std::string& object : fresh->objects())
      for (uint32_t doc : *fresh->object_docs(object))
        copies.push_back(query_engine::Value::copy_of(fresh->document(doc)->fields));
    documents_only = static_cast<double>(heap_in_use() - floor_before) / records;
  }
  state.counters["records"] = records;
  state.counters["bytes_per_record"] = per_record;
  state.counters["estimate_bytes_per_record"] = estimate;
  state.counters["documents_only_bytes_per_record"] = documents_only;
  state.counters["x_documents_only"] = per_record / documents_only;
  state.counters["x_goal_1200"] = per_record / 1200.0;
}
BENCHMARK(BM_IndexMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return tavrenlok::bench::run_checked_benchmarks(argc, argv); }
