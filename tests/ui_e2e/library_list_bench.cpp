// The main window's library list in the real program over a generated
// library (100,000 records unless TAVRENLOK_UI_BENCH_RECORDS says
// otherwise), driven through WebDriver under Xvfb:
// - BM_FilterToPaint: a type filter chosen in the bar until its first page
//   is painted, against the host's own get_data time for that request
//   (ratio_to_host, target 1.5) and against get_data's round trip as the
//   page sees it (ratio_to_round_trip); fetch_objects_ms is the page's
//   records call that follows. Each click starts from the whole library.
//   TAVRENLOK_UI_BENCH_VERBOSE=1 prints every click's figures;
// - BM_ScrollToRow50000: the list scrolled to row 50,000 until that row is
//   painted; rendered_rows counts the rows in the page (only those in sight).
// Times are measured inside the page (performance.now) and reported as
// manual time. Not a test: run it by hand, like the other benchmarks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/library_generator.h"
#include "ui_e2e/ui_session.h"

namespace tavrenlok::testing {
namespace {

using json::Json;

constexpr int kRowHeight = 56;

size_t bench_records() {
  const char* v = std::getenv("TAVRENLOK_UI_BENCH_RECORDS");
  return v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : 100'000;
}

// The snapshot stream of the generated rows, as the service sends it.
std::string snapshot_body(const std::vector<bench::LibraryRow>& rows) {
  std::string body = R"({"type":"sync_meta","data":{"epoch":"epoch-1","headSeq":0}})" "\n";
  for (const auto& r : rows) {
    Json data = Json::parse(r.data);
    std::string type = r.object;
    if (r.object == "user_settings") {
      body += Json{{"type", "settings"}, {"data", {{"key", r.id}, {"value", data["value"]}}}}.dump();
    } else {
      if (r.object == "bookmarks" && data.value("objectType", "") == "highlight") type = "highlights";
      body += Json{{"type", type}, {"data", data}}.dump();
    }
    body += '\n';
  }
  body += R"({"type":"sync_complete","data":{"epoch":"epoch-1","headSeq":0}})" "\n";
  return body;
}

struct Library {
  std::unique_ptr<UiSession> session;
  std::string skip;
  std::vector<std::string> types;  // the two most common, from the filter bar
};

Library& library() {
  static Library lib = [] {
    Library l;
    l.session = std::make_unique<UiSession>();
    if (!l.session->skip_reason().empty()) {
      l.skip = l.session->skip_reason();
      return l;
    }
    auto body = std::make_shared<std::string>(snapshot_body(bench::generate_library({bench_records(), 42})));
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
    return l;
  }();
  return lib;
}

// Chooses a filter value (the select's CSS, the query's key for it, the
// value); once the view's first page is painted, leaves
// {paintMs, hostMs, roundTripMs} in window.__LIST_BENCH_RESULT__ ({error}
// when the value is not offered). The result is polled for, so a page
// slowed by start-up work (an index rebuilt after the snapshot) outlasting
// the driver's script time-out still gives its figure.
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
  const t0 = performance.now();
  s.value = value;
  s.dispatchEvent(new Event('change', { bubbles: true }));
  const check = () => {
    const view = JSON.parse(pane.dataset.view || '{}');
    const shown = pane.dataset.view === pane.dataset.loadedView && view[key] === (value || null);
    if (shown && document.querySelector('.vrow .row[data-id]')) {
      // The frame after the rows are in the page is the one that shows them.
      requestAnimationFrame(() => done({
        paintMs: performance.now() - t0,
        hostMs: Number(pane.dataset.hostMs),
        roundTripMs: Number(pane.dataset.roundTripMs),
        fetchMs: Number(pane.dataset.fetchMs),
      }));
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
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
  double paint = 0, host = 0, round_trip = 0, fetch = 0;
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
    if (std::getenv("TAVRENLOK_UI_BENCH_VERBOSE")) std::fprintf(stderr, "filter click: %s\n", r.dump().c_str());
    const double ms = r["paintMs"].get<double>();
    paint += ms;
    host += r["hostMs"].get<double>();
    round_trip += r["roundTripMs"].get<double>();
    fetch += r["fetchMs"].get<double>();
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["host_get_data_ms"] = host / static_cast<double>(state.iterations());
  state.counters["round_trip_ms"] = round_trip / static_cast<double>(state.iterations());
  state.counters["fetch_objects_ms"] = fetch / static_cast<double>(state.iterations());
  state.counters["ratio_to_host"] = paint / host;
  state.counters["ratio_to_round_trip"] = paint / round_trip;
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
