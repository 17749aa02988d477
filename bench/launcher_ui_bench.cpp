// The launcher in the real program under Xvfb, on the generated library:
// a keystroke's results painted by the page, against the host's own time
// for the same two calls (search_library with limit 40 and search_clipboard
// with limit 20, sent together from the same page). The launcher's view is
// drawn at its window's size inside the main window, which is on screen.
//
// Both sides are timed the same way: the calls run after the same 100 ms
// pause (the launcher's typing pause; the page's time is counted from its
// end), and each finds the host without the query's search page kept (see
// kForgetPages), as a keystroke's new query does.
//
// The page's time (page_ms_raw) runs from the input event to the second
// animation frame after the list shows the query's results: by then the
// frame holding them has been rendered, painted and composited. It also
// holds two waits on the web view's frame clock that any change of any page
// pays, even one answered in no time: from the change to the start of the
// next frame, and from there to the start of the one after. The goal's
// figure (page_ms) is the raw time less those two frames as the page waits
// for them with nothing changed (frame_floor_ms, taken just before the
// keystroke), so the cost of drawing the new list stays in it.
// Target: page_ms at most 1.5x the host's time (counter x_host); x_host_raw
// is page_ms_raw against the host. Each figure is the mean over the queries
// of each query's median (medians hold better than means on a loaded
// machine; the queries' answers range from none to a full list, so one
// median over all of them would fall between the two kinds).
//
// TAVRENLOK_BENCH_RECORDS sets the library's size (default 100000); CI
// runs a small one as a check that the path works. TAVRENLOK_BENCH_SAMPLES
// prints each keystroke's host answer and page parts on stderr.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "support/library_generator.h"
#include "cloud_data/schema.h"
#include "common/sqlite.h"
#include "ui_e2e/ui_session.h"

namespace {

using namespace tavrenlok;
using json::Json;

size_t records() {
  const char* v = std::getenv("TAVRENLOK_BENCH_RECORDS");
  return v && *v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : 100'000;
}

void place_library(const std::string& data_folder) {
  std::string folder = data_folder + "/accounts/local";
  std::filesystem::create_directories(folder);
  auto db = sqlite::Database::open(folder + "/canonical.sqlite3");
  if (!db || !cloud_data::apply_canonical_schema(*db)) std::abort();
  if (!bench::insert_library(*db, bench::generate_library({records(), 42}))) std::abort();
  if (!db->exec("INSERT INTO canonical_fts(entity_id,object,title,description,note,url) "
                "SELECT id,object,title,description,note,url FROM canonical_entities"))
    std::abort();
}

testing::UiSession& session() {
  static std::unique_ptr<testing::UiSession> s = [] {
    auto made = std::make_unique<testing::UiSession>(place_library);
    // A large library's first loads take a while in a sanitizer build.
    if (made->skip_reason().empty())
      made->driver().command("POST", "/timeouts", {{"script", 600000}});
    // The launcher's view is drawn in the main window, which is on screen,
    // so that its frames are painted.
    if (made->skip_reason().empty() &&
        made->show_view_in_main("launcher", 880, 540, "launcher-window") != 1)
      std::abort();
    return made;
  }();
  return *s;
}

// Milliseconds of the two calls, answered together, after the pause.
constexpr const char* kHostTime = R"JS(
  const [query, done] = arguments;
  const ipc = window.__TAVRENLOK_IPC__;
  setTimeout(() => {
    const t0 = performance.now();
    Promise.all([
      ipc.invoke("search_library", { request: { query, limit: 40 } }),
      ipc.invoke("search_clipboard", { query, limit: 20 }).catch(() => []),
    ]).then(([hits]) => done({ ms: performance.now() - t0, hits: hits.length }),
            (e) => done({ error: String(e) }));
  }, 100);
)JS";

// Milliseconds from the input event to the painted results, less the pause;
// the idle two-frame floor taken just before; and the parts: the timer's
// lateness, the calls (the launcher's marks), the update of the list, the
// wait for the next frame, that frame's rendering and the second frame.
constexpr const char* kPageTime = R"JS(
  const [query, done] = arguments;
  const input = document.querySelector(".launcher-input");
  const list = () => document.querySelector(".launcher-list");
  const last = (name) => {
    const marks = performance.getEntriesByName(name, "mark");
    return marks.length ? marks[marks.length - 1].startTime : NaN;
  };
  let t0 = 0, floor = NaN, shown = -1;
  const painted = () => {
    requestAnimationFrame(() => {
      const frame = performance.now();
      let rendered = NaN;
      // A task queued in the frame's callbacks runs once its rendering is done.
      setTimeout(() => { rendered = performance.now(); }, 0);
      requestAnimationFrame(() => {
        const end = performance.now();
        const search = last("launcher-search"), answered = last("launcher-answered");
        performance.clearMarks();
        done({ raw: end - t0 - 100, floor, ms: end - t0 - 100 - floor,
               rows: list().querySelectorAll(".launcher-row").length,
               late_ms: search - t0 - 100, calls_ms: answered - search, update_ms: shown - answered,
               frame_wait_ms: frame - shown, render_ms: rendered - frame, second_frame_ms: end - rendered });
      });
    });
  };
  const watch = new MutationObserver(() => {
    const l = list();
    if (shown < 0 && l && l.dataset.resultsFor === query) {
      shown = performance.now();
      watch.disconnect();
      painted();
    }
  });
  const idle = performance.now();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    floor = performance.now() - idle;
    watch.observe(document.querySelector(".launcher-view"),
                  { subtree: true, childList: true, attributes: true, attributeFilter: ["data-results-for"] });
    t0 = performance.now();
    input.value = query;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }));
)JS";

// The host keeps its last search pages (at most 64; one more starts the set
// over), so a repeated query is answered without the full-text index. Left
// as it is, the page's calls would find the page the host's timed calls
// just kept. A keystroke's query is a new one: before each timed pair of
// calls, 64 other small queries push the query's page out, so that both
// are answered from the index, by the same warm database.
constexpr const char* kForgetPages = R"JS(
  const [done] = arguments;
  const ipc = window.__TAVRENLOK_IPC__;
  (async () => {
    for (let i = 0; i < 64; ++i)
      await ipc.invoke("search_library", { request: { query: `qqzx${i}`, limit: 1 } });
  })().then(() => done(true), (e) => done(String(e)));
)JS";

const std::vector<std::string> kQueries = {"the", "river", "a", "design notes", "history of", "zz"};

void BM_LauncherKeystroke(benchmark::State& state) {
  testing::UiSession& s = session();
  if (!s.skip_reason().empty()) {
    state.SkipWithError(s.skip_reason().c_str());
    return;
  }
  // Per query, per figure: the samples.
  std::vector<std::map<std::string, std::vector<double>>> samples(kQueries.size());
  size_t i = 0;
  for (auto _ : state) {
    const size_t qi = i++ % kQueries.size();
    const std::string& q = kQueries[qi];
    auto keep = [&](const std::string& name, const Json& v) {
      if (v.is_number()) samples[qi][name].push_back(v.get<double>());
    };
    s.driver().execute_async(kForgetPages);
    Json h = s.driver().execute_async(kHostTime, Json::array({q}));
    s.driver().execute_async(kForgetPages);
    Json p = s.driver().execute_async(kPageTime, Json::array({q}));
    if (!h["ms"].is_number() || !p["ms"].is_number()) {
      state.SkipWithError(("no timing: " + h.dump() + " " + p.dump()).c_str());
      return;
    }
    if (std::getenv("TAVRENLOK_BENCH_SAMPLES"))
      std::fprintf(stderr, "%s %s\n", h.dump().c_str(), p.dump().c_str());
    keep("host_ms", h["ms"]);
    keep("page_ms", p["ms"]);
    keep("page_ms_raw", p["raw"]);
    for (const char* part : {"rows", "late_ms", "calls_ms", "update_ms", "frame_wait_ms", "render_ms",
                             "second_frame_ms"})
      keep(part, p[part]);
    keep("frame_floor_ms", p["floor"]);
    // A different query in between, so the page's list changes each time.
    s.driver().execute_async(kPageTime, Json::array({q + " x"}));
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  std::map<std::string, double> figures;
  for (const auto& per_query : samples)
    for (const auto& [name, v] : per_query)
      figures[name] += median(v) / static_cast<double>(kQueries.size());
  for (const auto& [name, value] : figures) state.counters[name] = value;
  state.counters["x_host"] = figures["page_ms"] / figures["host_ms"];
  state.counters["x_host_raw"] = figures["page_ms_raw"] / figures["host_ms"];
  state.counters["records"] = static_cast<double>(records());
}
BENCHMARK(BM_LauncherKeystroke)->Unit(benchmark::kMillisecond)->Iterations(36);

}  // namespace

BENCHMARK_MAIN();
