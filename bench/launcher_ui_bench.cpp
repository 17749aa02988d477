// The launcher in the real program under Xvfb, on the generated library:
// a keystroke's results painted by the page, against the host's own time
// for the same two calls (search_library with limit 40 and search_clipboard
// with limit 20, sent together from the same page). The launcher's view is
// drawn at its window's size inside the main window, which is on screen. The page's time runs
// from the input event to the second animation frame after the list shows
// the query's results, less the launcher's 100 ms typing pause, so it holds
// the two calls, the update of the list and its paint. Target: at most
// 1.5x the host's time (counter x_host).
//
// TAVRENLOK_BENCH_RECORDS sets the library's size (default 100000); CI
// runs a small one as a check that the path works.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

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

// Milliseconds of the two calls, answered together.
constexpr const char* kHostTime = R"JS(
  const [query, done] = arguments;
  const ipc = window.__TAVRENLOK_IPC__;
  const t0 = performance.now();
  Promise.all([
    ipc.invoke("search_library", { request: { query, limit: 40 } }),
    ipc.invoke("search_clipboard", { query, limit: 20 }).catch(() => []),
  ]).then(([hits]) => done({ ms: performance.now() - t0, hits: hits.length }),
          (e) => done({ error: String(e) }));
)JS";

// Milliseconds from the input event to the painted results, less the pause,
// and its two parts: until the list holds the query's results (the calls
// and the update of the list), and from there to the painted frame.
constexpr const char* kPageTime = R"JS(
  const [query, done] = arguments;
  const input = document.querySelector(".launcher-input");
  const list = () => document.querySelector(".launcher-list");
  const t0 = performance.now();
  input.value = query;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  const check = () => {
    const l = list();
    if (l && l.dataset.resultsFor === query) {
      const shown = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const end = performance.now();
        done({ ms: end - t0 - 100, rows: l.querySelectorAll(".launcher-row").length,
               shownMs: shown - t0 - 100, paintMs: end - shown });
      }));
    } else {
      setTimeout(check, 1);
    }
  };
  setTimeout(check, 90);
)JS";

// The same two animation frames with nothing changed: the page's frame
// floor, which the painted results cannot beat.
constexpr const char* kFrameFloor = R"JS(
  const [done] = arguments;
  const t0 = performance.now();
  requestAnimationFrame(() => requestAnimationFrame(() => done({ ms: performance.now() - t0 })));
)JS";

const std::vector<std::string> kQueries = {"the", "river", "a", "design notes", "history of", "zz"};

void BM_LauncherKeystroke(benchmark::State& state) {
  testing::UiSession& s = session();
  if (!s.skip_reason().empty()) {
    state.SkipWithError(s.skip_reason().c_str());
    return;
  }
  double host = 0, page = 0;
  std::map<std::string, double> parts;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& q = kQueries[i++ % kQueries.size()];
    // A different query in between, so the page's list changes each time.
    Json h = s.driver().execute_async(kHostTime, Json::array({q}));
    Json p = s.driver().execute_async(kPageTime, Json::array({q}));
    if (!h.contains("ms") || !p.contains("ms")) {
      state.SkipWithError(("no timing: " + h.dump() + " " + p.dump()).c_str());
      return;
    }
    host += h["ms"].get<double>();
    page += p["ms"].get<double>();
    for (const char* part : {"shownMs", "paintMs"})
      if (p[part].is_number()) parts[part] += p[part].get<double>();
    Json f = s.driver().execute_async(kFrameFloor);
    if (f["ms"].is_number()) parts["frame_floor_ms"] += f["ms"].get<double>();
    s.driver().execute_async(kPageTime, Json::array({q + " x"}));
  }
  double n = static_cast<double>(state.iterations());
  state.counters["host_ms"] = host / n;
  state.counters["page_ms"] = page / n;
  state.counters["x_host"] = page / host;
  for (const auto& [part, total] : parts) state.counters[part] = total / n;
  state.counters["records"] = static_cast<double>(records());
}
BENCHMARK(BM_LauncherKeystroke)->Unit(benchmark::kMillisecond)->Iterations(24);

}  // namespace

BENCHMARK_MAIN();
