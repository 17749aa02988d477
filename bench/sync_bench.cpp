// Sync benchmarks, each against a baseline of the same run:
// - BM_SnapshotDownload: a snapshot of a generated library (100k and 250k
//   records) streamed from the fake service over loopback, staged and
//   promoted, against inserting the same rows into an empty table in one
//   transaction (target: at most 2x). Reports records per second, and
//   checks that the live copy holds exactly the generated rows.
// - BM_AnnouncedPacket: a packet announced over the websocket until its
//   "websocket-sync" result is emitted, at 1k and at 100k records (target:
//   the 100k latency at most 3x the 1k latency).
// TAVRENLOK_BENCH_RECORDS sets one smaller library instead: CI runs the
// checks on one (the timings of such a run mean nothing), and the program
// exits 1 when a check failed.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <future>

#include "auth/auth_service.h"
#include "bench/answer_checks.h"
#include "bench/bench_folder.h"
#include "bench/bench_stats.h"
#include "support/library_generator.h"
#include "cloud_data/canonical_database.h"
#include "cloud_data/schema.h"
#include "common/runtime.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/memory/memory_platform.h"
#include "sync/snapshot_download.h"
#include "sync/snapshot_line_fast.h"
#include "ws_sync/ws_session.h"

namespace {

using namespace tavrenlok;
using bench::ms_since;
using json::Json;
using Clock = std::chrono::steady_clock;

bench::BenchFolderCleanup cleanup;

std::string bench_folder() { return bench::bench_folder().string(); }

// The library sizes: 100k and 250k unless TAVRENLOK_BENCH_RECORDS names one.
std::vector<int64_t> library_sizes() {
  const char* env = std::getenv("TAVRENLOK_BENCH_RECORDS");
  if (env && *env) return {static_cast<int64_t>(std::strtoull(env, nullptr, 10))};
  return {100'000, 250'000};
}

// Bytes this process has handed to write() so far (every thread's), from
// /proc/self/io; 0 where that is not readable.
double bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// The rows the full line reader makes of the stream, in key order.
std::vector<sync::CanonicalRow> expected_rows(std::string_view body) {
  sync::SnapshotState state;
  while (!body.empty()) {
    const std::size_t lf = body.find('\n');
    if (!sync::parse_snapshot_line_full(body.substr(0, lf), state)) std::abort();
    body.remove_prefix(lf == std::string_view::npos ? body.size() : lf + 1);
  }
  std::sort(state.batch.begin(), state.batch.end(), [](const auto& x, const auto& y) {
    return std::tie(x.object, x.id) < std::tie(y.object, y.id);
  });
  return std::move(state.batch);
}

// Whether the live table holds exactly `rows`, column for column.
bool live_rows_are(sqlite::Database& db, const std::vector<sync::CanonicalRow>& rows) {
  auto st = db.prepare(
      "SELECT object, id, data, title, description, note, url FROM canonical_entities ORDER BY object, id");
  if (!st) return false;
  for (const sync::CanonicalRow& r : rows) {
    auto row = st->step();
    if (!row || !*row) return false;
    const std::string_view want[] = {r.object, r.id, r.data, r.title, r.description, r.note, r.url};
    for (int col = 0; col < 7; ++col)
      if (st->column_text_view(col) != want[col]) return false;
  }
  auto end = st->step();
  return end && !*end;
}

struct Service {
  fake_cloud::Server server;
  platform::memory::MemorySecretStore secrets;
  std::shared_ptr<auth::AuthService> auth;
  Service() {
    auto endpoints = auth::resolve_cloud_endpoints(server.api_base());
    auth = *auth::create_auth_service(secrets, *endpoints);
    if (!auth->save_session(fake_cloud::sign_in_directly(server, {"u1", "a@example.org", "A"})))
      std::abort();
    auth->set_owner_check_pending(false);
  }
};

void BM_SnapshotDownload(benchmark::State& state) {
  const auto rows = bench::generate_library({static_cast<size_t>(state.range(0)), 42});
  Service service;
  const std::string body = bench::snapshot_stream(rows);
  const std::vector<sync::CanonicalRow> expected = expected_rows(body);
  service.server.route("POST", "/api/stream-data", [&body](const fake_cloud::Request&) {
    return fake_cloud::Response::text(200, body, "application/x-ndjson");
  });
  double download_total = 0, floor_total = 0, download_bytes = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string dir = bench_folder() + "/snap-" + std::to_string(n++);
    // The floor: the same rows into an empty table in one transaction.
    Clock::time_point t0;
    {
      auto floor_db = sqlite::Database::open(dir + "-floor.sqlite3");
      if (!floor_db || !cloud_data::apply_canonical_schema(*floor_db)) std::abort();
      t0 = Clock::now();
      if (!bench::insert_library(*floor_db, rows, false)) std::abort();
      floor_total += ms_since(t0);
    }
    bool ok = true;
    {
      auto db = cloud_data::open_canonical_database_in(dir);
      if (!db) std::abort();
      const double bytes_before = bytes_written();
      t0 = Clock::now();
      auto r = Runtime::shared().block_on(sync::refresh_read_snapshot(*service.auth, **db, nullptr));
      const double ms = ms_since(t0);
      download_bytes += bytes_written() - bytes_before;
      download_total += ms;
      state.SetIterationTime(ms / 1000.0);
      if (!r) {
        bench::fail_check(state, r.error().text().c_str());
        ok = false;
      } else if (auto conn = (*db)->connection.lock(); !conn || !live_rows_are(**conn, expected)) {
        bench::fail_check(state, "the downloaded library differs from the generated rows");
        ok = false;
      }
    }
    // A 250k library takes about a gigabyte a copy: each goes once measured.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    for (const char* suffix : {"-floor.sqlite3", "-floor.sqlite3-wal", "-floor.sqlite3-shm"})
      std::filesystem::remove(dir + suffix, ec);
    if (!ok) break;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(rows.size());
  state.counters["download_ms"] = download_total / iterations;
  state.counters["insert_floor_ms"] = floor_total / iterations;
  state.counters["download_to_floor"] = download_total / floor_total;
  // Written by the download (the log, the checkpoints that ran meanwhile):
  // a figure that holds on a busy machine where the times do not.
  state.counters["download_written_mb"] = download_bytes / iterations / 1e6;
  state.counters["records_per_s"] = static_cast<double>(rows.size()) * iterations / (download_total / 1000.0);
}
BENCHMARK(BM_SnapshotDownload)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int64_t n : library_sizes()) b->Arg(n);
    })
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One connected session over a library of `records` rows.
struct Connected {
  Service service;
  std::shared_ptr<cloud_data::CanonicalDatabase> db;
  StateRegistry registry;
  platform::memory::MemoryWindowShell windows;
  std::shared_ptr<ws_sync::SessionControl> control;
  std::future<void> session;
  std::mutex mu;
  std::condition_variable cv;
  int results = 0;

  explicit Connected(size_t records) {
    static int sessions = 0;
    const std::string dir = bench_folder() + "/ws-" + std::to_string(sessions++);
    std::filesystem::create_directories(dir);
    {
      auto raw = sqlite::Database::open(dir + "/canonical.sqlite3");
      if (!raw || !cloud_data::apply_canonical_schema(*raw)) std::abort();
      if (!bench::insert_library(*raw, bench::generate_library({records, 42}))) std::abort();
      if (!raw->exec("INSERT INTO canonical_metadata(key,value) VALUES ('sync_epoch','epoch-1'),"
                     "('last_applied_sync_id','0'),('sync_head_sequence','0')"))
        std::abort();
    }
    auto opened = cloud_data::open_canonical_database_in(dir);
    if (!opened) std::abort();
    db = std::move(*opened);
    registry.register_value(service.auth);
    registry.register_value(db);
    windows.set_event_sink([this](const platform::memory::EmittedEvent& e) {
      if (e.event != "websocket-sync" || e.payload.find("\"result\"") == std::string::npos) return;
      std::lock_guard lk(mu);
      ++results;
      cv.notify_all();
    });
    auto strand = boost::asio::make_strand(Runtime::shared().executor());
    control = std::make_shared<ws_sync::SessionControl>(strand);
    ws_sync::SessionArgs args{ws_sync::AppHandle{&registry, platform::Platform{&windows}}, "bench", false,
                              control, {}, {}};
    session = boost::asio::co_spawn(strand, ws_sync::ws_session(std::move(args)), boost::asio::use_future);
    if (!service.server.ws_wait_open(1)) std::abort();
  }
  ~Connected() {
    control->stop();
    session.wait();
  }

  // Announces one change and waits for its event; answers the latency.
  double one_packet(int i) {
    int before;
    {
      std::lock_guard lk(mu);
      before = results;
    }
    auto t0 = Clock::now();
    fake_cloud::append_packet(
        service.server,
        Json::array({{{"kind", "upsert"}, {"object", "tags"}, {"records", {{{"_id", "bench-" + std::to_string(i)}}}}}}));
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, std::chrono::seconds(30), [&] { return results > before; })) std::abort();
    return ms_since(t0);
  }
};

void BM_AnnouncedPacket(benchmark::State& state) {
  const size_t records = static_cast<size_t>(library_sizes().front());
  Connected small(std::min<size_t>(1000, records));
  Connected large(records);
  double small_total = 0, large_total = 0;
  int i = 0;
  for (auto _ : state) {
    small_total += small.one_packet(i);
    const double ms = large.one_packet(i);
    large_total += ms;
    ++i;
    state.SetIterationTime(ms / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["latency_1k_ms"] = small_total / n;
  state.counters["records"] = static_cast<double>(records);
  state.counters["latency_100k_ms"] = large_total / n;
  state.counters["100k_to_1k"] = large_total / small_total;
}
BENCHMARK(BM_AnnouncedPacket)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return tavrenlok::bench::run_checked_benchmarks(argc, argv); }
