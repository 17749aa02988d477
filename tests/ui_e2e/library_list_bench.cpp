// The main window's library list in the real program over a generated
// library (100,000 records unless TAVRENLOK_UI_BENCH_RECORDS says
// otherwise), driven through WebDriver under Xvfb:
// - BM_FilterToPaint: a type filter chosen in the bar until its first page
//   is painted (the manual time, paint_ms), set against
//   - host_get_data_ms: the host's own time for that get_data (from its
//     answer); ratio_to_host_get_data;
//   - host_total_ms: the host's time for everything the page asked for that
//     click: get_data plus fetch_objects for as many records as the page
//     fetched (timed here on the program's library file with the host's own
//     code; 0 when every record was already at hand); ratio_to_host_total;
//   - round_trip_floor_ms: an empty command's round trip from the page
//     (ws_status, median of five after each click), the least any command
//     costs; reachable_ms = host_total_ms + one floor per command the page
//     sent, a frame not counted; ratio_to_reachable; frame_ms: the time
//     between two frames (the page is painted at the earliest in the frame
//     after its records arrive, seen here from the frame after that);
//   - get_data_round_trip_ms / fetch_objects_round_trip_ms: the two calls
//     as the page saw them; fetched_clicks: clicks that fetched records;
//     page_request_ms / page_ready_ms: from the click to the page's
//     get_data and to its page handed to the screen; rows_in_page_ms: to
//     the rows drawn into the page (the rest of paint_ms is the frames).
//   Each click starts from the whole library. The start-up work (the
//   full-text rebuild the page asks for after loading) is finished before
//   the measured clicks; first_click_ms is one click made before that, as a
//   user clicking right after start-up sees it, and startup_rebuild_ms how
//   long the rebuild kept the host's command thread (the host runs its
//   synchronous commands one at a time, get_data and fetch_objects behind
//   the rebuild).
//   TAVRENLOK_UI_BENCH_VERBOSE=1 prints every click's figures;
// - BM_ScrollToRow50000: the list scrolled to row 50,000 until that row is
//   painted; rendered_rows counts the rows in the page (only those in sight).
// Times are measured inside the page (performance.now) and reported as
// manual time. Not a test: run it by hand, like the other benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "cloud_data/canonical_database.h"
#include "cloud_data/read_commands.h"
#include "common/sqlite.h"
#include "support/library_generator.h"
#include "ui_e2e/ui_session.h"

namespace tavrenlok::testing {
namespace {

using bench::median;
using json::Json;

constexpr int kRowHeight = 56;

size_t bench_records() {
  const char* v = std::getenv("TAVRENLOK_UI_BENCH_RECORDS");
  return v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : 100'000;
}

// The program's library file, read beside it: fetch_objects timed with the
// host's own code for as many records as the page fetched.
class LibraryFile {
 public:
  explicit LibraryFile(const std::string& path) {
    auto conn = sqlite::Database::open_read_only(path);
    if (!conn) return;
    db_ = std::make_unique<cloud_data::CanonicalDatabase>(std::move(*conn), query_engine::QueryIndex());
    auto guard = db_->connection.lock();
    if (!guard) return;
    auto st = (*guard)->prepare("SELECT id FROM canonical_entities WHERE object = 'bookmarks' ORDER BY random() LIMIT 2000");
    if (!st) return;
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      ids_.emplace_back(st->column_text_view(0));
    }
  }

  // Milliseconds for `count` records (best of three, as the host's warm
  // connection would read them); -1 when the file cannot be read.
  double fetch_ms(size_t count) {
    if (count == 0) return 0;
    if (!db_ || ids_.size() < count) return -1;
    double best = -1;
    for (int round = 0; round < 3; ++round) {
      cloud_data::FetchObjectsRequest request{"bookmarks", {}};
      for (size_t i = 0; i < count; ++i) request.ids.push_back(ids_[(next_ + i) % ids_.size()]);
      next_ += count;
      auto t0 = std::chrono::steady_clock::now();
      auto answer = cloud_data::fetch_objects(*db_, request);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!answer) return -1;
      if (best < 0 || ms < best) best = ms;
    }
    return best;
  }

 private:
  std::unique_ptr<cloud_data::CanonicalDatabase> db_;
  std::vector<std::string> ids_;
  size_t next_ = 0;
};

// The page's own rebuild already ran: its time from the host's timing line
// (the program writes its standard error into the driver's log); -1 when
// there is none.
double last_rebuild_line_ms() {
  std::ifstream log(std::string(TAVRENLOK_UI_E2E_OUT) + "/webdriver.log");
  constexpr std::string_view kLine = "[Perf][Desktop] deferred FTS rebuild: ";
  double ms = -1;
  for (std::string line; std::getline(log, line);) {
    if (auto at = line.find(kLine); at != std::string::npos) ms = std::strtod(line.c_str() + at + kLine.size(), nullptr);
  }
  return ms;
}

struct Library {
  std::unique_ptr<UiSession> session;
  std::unique_ptr<LibraryFile> file;
  std::string skip;
  std::vector<std::string> types;  // the two most common, from the filter bar
  double first_click_ms = -1;
  double startup_rebuild_ms = -1;
};

Json filter_to_paint(WebDriver& d, const std::string& value);

Library& library() {
  static Library lib = [] {
    Library l;
    l.session = std::make_unique<UiSession>();
    if (!l.session->skip_reason().empty()) {
      l.skip = l.session->skip_reason();
      return l;
    }
    auto body = std::make_shared<std::string>(bench::snapshot_stream(bench::generate_library({bench_records(), 42})));
    l.session->cloud().route("POST", "/api/stream-data", [body](const fake_cloud::Request&) {
      return fake_cloud::Response::text(200, *body, "application/x-ndjson");
    });
    l.session->sign_in();
    l.session->use("main");
    WebDriver& d = l.session->driver();
    // A fresh start of the main window with the session and the library.
    d.execute("location.hash = '#/all'; location.reload();");
    Json ready = d.wait_for(R"JS(
      const pane = document.querySelector('.list-pane');
      return !!pane && pane.dataset.view === pane.dataset.loadedView && !!document.querySelector('.vrow .row[data-id]')
        && document.querySelectorAll('#filter-type option').length > 2;
    )JS",
                            std::chrono::seconds(900));
    if (ready != true) {
      l.skip = "the library did not show";
      return l;
    }
    Json types = d.execute("return [...document.querySelectorAll('#filter-type option')].slice(1, 3).map((o) => o.value);");
    for (const auto& t : types) l.types.push_back(t.get<std::string>());
    if (l.types.empty()) return l;
    // A click right after start-up, then the start-up's full-text rebuild
    // seen through: the measured clicks do not wait for it.
    if (Json first = filter_to_paint(d, l.types[0]); first.contains("paintMs")) {
      l.first_click_ms = first["paintMs"].get<double>();
    }
    Json rebuilt = l.session->invoke_and_wait("rebuild_search_index", Json::object(), std::chrono::minutes(10));
    if (rebuilt.contains("ok") && rebuilt["ok"].is_object() && rebuilt["ok"].value("rebuilt", false)) {
      l.startup_rebuild_ms = rebuilt["ok"].value("durationMs", 0.0);
    } else {
      l.startup_rebuild_ms = last_rebuild_line_ms();
    }
    l.file = std::make_unique<LibraryFile>(l.session->home() + "/data/" + TAVRENLOK_IDENTIFIER +
                                           "/accounts/local/canonical.sqlite3");
    return l;
  }();
  return lib;
}

// Chooses a filter value (the select's CSS, the query's key for it, the
// value); once the view's first page is painted, leaves the page's figures
// in window.__LIST_BENCH_RESULT__ ({error} when the value is not offered).
// The result is polled for, so a page slowed by start-up work (an index
// rebuilt after the snapshot) outlasting the driver's script time-out still
// gives its figure.
constexpr const char* kFilterToPaint = R"JS(
  const [select, key, value] = arguments;
  const pane = document.querySelector('.list-pane');
  const s = document.querySelector(select);
  window.__LIST_BENCH_RESULT__ = null;
  const done = (result) => { window.__LIST_BENCH_RESULT__ = result; };
  if (![...s.options].some((o) => o.value === value)) {
    done({ error: `no option ${JSON.stringify(value)} in ${select}` });
    return;
  }
  // When the view's rows are first in the page (after the drawing that
  // put them there, before any frame).
  let domMs = null;
  const isShown = () => {
    const view = JSON.parse(pane.dataset.view || '{}');
    return pane.dataset.view === pane.dataset.loadedView && view[key] === (value || null)
      && !!document.querySelector('.vrow .row[data-id]');
  };
  const observer = new MutationObserver(() => {
    if (domMs === null && isShown()) domMs = performance.now() - t0;
  });
  observer.observe(pane, { subtree: true, childList: true, attributes: true });
  const t0 = performance.now();
  s.value = value;
  s.dispatchEvent(new Event('change', { bubbles: true }));
  const check = () => {
    const view = JSON.parse(pane.dataset.view || '{}');
    const shown = pane.dataset.view === pane.dataset.loadedView && view[key] === (value || null);
    if (shown && document.querySelector('.vrow .row[data-id]')) {
      observer.disconnect();
      // The frame after the rows are in the page is the one that shows them.
      requestAnimationFrame(() => done({
        paintMs: performance.now() - t0,
        domMs,
        hostMs: Number(pane.dataset.hostMs),
        roundTripMs: Number(pane.dataset.roundTripMs),
        fetchMs: Number(pane.dataset.fetchMs),
        // Absent before the page reused records: then it fetched the page.
        fetched: pane.dataset.fetched === undefined ? 50 : Number(pane.dataset.fetched),
        // From the click to the page's request, and to its page handed to
        // the screen (absent before the page told them).
        startMs: Number(pane.dataset.startedAt) - t0,
        readyMs: Number(pane.dataset.readyAt) - t0,
      }));
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
)JS";

// The round trip of an empty command from the page and the time between
// two frames: the medians of five.
constexpr const char* kRoundTripFloor = R"JS(
  const done = arguments[0];
  const median = (times) => times.sort((a, b) => a - b)[2];
  (async () => {
    const trips = [];
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      await window.__TAVRENLOK_IPC__.invoke('ws_status', {});
      trips.push(performance.now() - t0);
    }
    const frames = [];
    let last = await new Promise((r) => requestAnimationFrame(r));
    for (let i = 0; i < 5; i++) {
      const now = await new Promise((r) => requestAnimationFrame(r));
      frames.push(now - last);
      last = now;
    }
    done({ floorMs: median(trips), frameMs: median(frames) });
  })().catch((e) => done(String(e)));
)JS";

Json filter_to_paint(WebDriver& d, const std::string& value) {
  d.execute(kFilterToPaint, Json::array({"#filter-type", "type", value}));
  Json r = d.wait_for("return window.__LIST_BENCH_RESULT__ || null;", std::chrono::minutes(5));
  if (!r.is_object()) {
    Json pane = d.execute(R"JS(
      const pane = document.querySelector('.list-pane');
      return `view ${pane.dataset.view}, loaded ${pane.dataset.loadedView}, ` +
        `error ${(document.querySelector('.list-error') || {}).textContent}`;
    )JS");
    return Json{{"error", "no painted page in 5 minutes: " + pane.dump()}};
  }
  return r;
}

void BM_FilterToPaint(benchmark::State& state) {
  Library& l = library();
  if (!l.skip.empty()) {
    state.SkipWithError(l.skip.c_str());
    return;
  }
  if (l.types.size() < 2) {
    state.SkipWithError("fewer than two types in the library");
    return;
  }
  WebDriver& d = l.session->driver();
  double paint = 0, host = 0, host_fetch = 0, round_trip = 0, fetch = 0, floor = 0, reachable = 0;
  double fetched_clicks = 0, request_at = 0, ready_at = 0, dom_at = 0, frame = 0;
  std::vector<double> paints;
  size_t i = 0;
  for (auto _ : state) {
    // Each click is from the whole library (a filtered view offers only
    // its own types); the way back is not measured.
    Json r = filter_to_paint(d, "");
    if (!r.contains("error")) r = filter_to_paint(d, l.types[i++ % 2]);
    if (r.contains("error")) {
      state.SkipWithError(r["error"].get<std::string>().c_str());
      return;
    }
    Json floors = d.execute_async(kRoundTripFloor);
    if (!floors.is_object()) {
      state.SkipWithError(("the empty command failed: " + floors.dump()).c_str());
      return;
    }
    const Json floor_ms = floors["floorMs"];
    const auto fetched = static_cast<size_t>(r["fetched"].get<double>());
    const double fetch_host = l.file->fetch_ms(fetched);
    if (fetch_host < 0) {
      state.SkipWithError("the library file could not be read beside the program");
      return;
    }
    const double ms = r["paintMs"].get<double>();
    const double get_data_host = r["hostMs"].get<double>();
    const double calls = fetched ? 2 : 1;
    r["hostFetchMs"] = fetch_host;
    r["floorMs"] = floor_ms;
    r["frameMs"] = floors["frameMs"];
    if (std::getenv("TAVRENLOK_UI_BENCH_VERBOSE")) std::fprintf(stderr, "filter click: %s\n", r.dump().c_str());
    paint += ms;
    paints.push_back(ms);
    host += get_data_host;
    host_fetch += fetch_host;
    round_trip += r["roundTripMs"].get<double>();
    fetch += r["fetchMs"].get<double>();
    floor += floor_ms.get<double>();
    frame += floors["frameMs"].get<double>();
    reachable += get_data_host + fetch_host + calls * floor_ms.get<double>();
    fetched_clicks += fetched ? 1 : 0;
    if (r["startMs"].is_number()) request_at += r["startMs"].get<double>();
    if (r["readyMs"].is_number()) ready_at += r["readyMs"].get<double>();
    if (r["domMs"].is_number()) dom_at += r["domMs"].get<double>();
    state.SetIterationTime(ms / 1000.0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["paint_median_ms"] = median(paints);
  state.counters["host_get_data_ms"] = host / n;
  state.counters["host_total_ms"] = (host + host_fetch) / n;
  state.counters["round_trip_floor_ms"] = floor / n;
  state.counters["reachable_ms"] = reachable / n;
  state.counters["frame_ms"] = frame / n;
  state.counters["get_data_round_trip_ms"] = round_trip / n;
  state.counters["fetch_objects_round_trip_ms"] = fetch / n;
  state.counters["fetched_clicks"] = fetched_clicks;
  state.counters["page_request_ms"] = request_at / n;
  state.counters["page_ready_ms"] = ready_at / n;
  state.counters["rows_in_page_ms"] = dom_at / n;
  state.counters["ratio_to_host_get_data"] = paint / host;
  state.counters["ratio_to_host_total"] = paint / (host + host_fetch);
  state.counters["ratio_to_reachable"] = paint / reachable;
  state.counters["first_click_ms"] = l.first_click_ms;
  state.counters["startup_rebuild_ms"] = l.startup_rebuild_ms;
}

constexpr const char* kScrollTo = R"JS(
  const [row, rowHeight, done] = arguments;
  const list = document.querySelector('.vlist');
  const t0 = performance.now();
  list.scrollTop = row * rowHeight;
  const check = () => {
    if (document.querySelector(`.vrow[data-index="${row}"] .row[data-id]`)) {
      requestAnimationFrame(() => done({
        ms: performance.now() - t0,
        rendered: document.querySelectorAll('.vrow').length,
        visible: Math.ceil(list.clientHeight / rowHeight),
      }));
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
)JS";

void BM_ScrollToRow50000(benchmark::State& state) {
  Library& l = library();
  if (!l.skip.empty()) {
    state.SkipWithError(l.skip.c_str());
    return;
  }
  WebDriver& d = l.session->driver();
  // The whole library, sorted by creation.
  if (Json r = filter_to_paint(d, ""); r.contains("error")) {
    state.SkipWithError(r["error"].get<std::string>().c_str());
    return;
  }
  const int target = static_cast<int>(std::min<size_t>(50'000, bench_records() / 2));
  double rendered = 0, visible = 0;
  for (auto _ : state) {
    d.execute("document.querySelector('.vlist').scrollTop = 0;");
    Json r = d.execute_async(kScrollTo, Json::array({target, kRowHeight}));
    state.SetIterationTime(r["ms"].get<double>() / 1000.0);
    rendered = r["rendered"].get<double>();
    visible = r["visible"].get<double>();
  }
  state.counters["row"] = target;
  state.counters["rendered_rows"] = rendered;
  state.counters["visible_rows"] = visible;
}

BENCHMARK(BM_FilterToPaint)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollToRow50000)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrenlok::testing

BENCHMARK_MAIN();
