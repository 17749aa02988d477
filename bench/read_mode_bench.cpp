// The read-mode background fetch of 30 articles against the fake service,
// whose every "/read-mode" answer waits a fixed delay (a service that
// takes its time), with the program's own permits (three at a time),
// against the same fetch ten at a time in the same run.
// Targets: never more than three requests in flight at the service
// (`most_in_flight`, counted by the server), and the total time within 1.5x
// of the ten-at-a-time total scaled to three at a time (`time_x_ideal`:
// time / (ten-at-a-time time x 10 / 3), at most 1.5).
//
// TAVRENLOK_BENCH_ARTICLES and TAVRENLOK_BENCH_DELAY_MS set the article
// count (default 30) and the delay (default 40); CI runs the checks on a
// few articles (the timings of such a run mean nothing): every article
// stored as completed, never more than three in flight; the program exits
// 1 when a check failed.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>

#include "bench/answer_checks.h"
#include "auth/auth_service.h"
#include "bench/bench_folder.h"
#include "cloud_data/canonical_database.h"
#include "common/runtime.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/memory/memory_platform.h"
#include "read_mode/read_mode_cache.h"
#include "read_mode/read_mode_fetch.h"

namespace {

using namespace tavrenlok;
using Clock = std::chrono::steady_clock;

bench::BenchFolderCleanup cleanup;

int env_int(const char* name, int fallback) {
  const char* env = std::getenv(name);
  return env && *env ? std::atoi(env) : fallback;
}

using tavrenlok::bench::fail_check;

struct Service {
  fake_cloud::Server server;
  platform::memory::MemorySecretStore secrets;
  std::shared_ptr<auth::AuthService> auth;
  std::unique_ptr<cloud_data::CanonicalDatabase> db;
  int articles = env_int("TAVRENLOK_BENCH_ARTICLES", 30);

  Service() {
    auto endpoints = auth::resolve_cloud_endpoints(server.api_base());
    auth = *auth::create_auth_service(secrets, *endpoints);
    (void)auth->save_session(fake_cloud::sign_in_directly(server, {"u1", "a@example.org", "A"}));
    auth->set_owner_check_pending(false);
    auto opened = cloud_data::open_canonical_database_in((bench::bench_folder() / "read-mode").string());
    if (!opened) std::abort();
    db = std::move(*opened);
    std::lock_guard lk(server.model().mutex);
    server.model().cloud.read_mode_delay = std::chrono::milliseconds(env_int("TAVRENLOK_BENCH_DELAY_MS", 40));
  }

  std::string id(int i) const { return "article-" + std::to_string(i); }

  // Fetches every article with `permits`; answers the seconds it took, or
  // a negative number when an article failed or was not stored complete.
  double fetch_all(read_mode::FetchPermits& permits) {
    {
      auto conn = db->connection.lock();
      if (!(*conn)->exec("DELETE FROM read_mode_cache")) std::abort();
      std::lock_guard lk(server.model().mutex);
      server.model().cloud.read_mode_most_in_flight = 0;
    }
    const auto t0 = Clock::now();
    std::vector<std::future<Status>> runs;
    for (int i = 0; i < articles; ++i)
      runs.push_back(boost::asio::co_spawn(Runtime::shared().executor(),
                                           read_mode::fetch_read_mode(*auth, *db, id(i), permits),
                                           boost::asio::use_future));
    bool all = true;
    for (auto& r : runs) all = r.get().has_value() && all;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    server.clear_requests();
    auto conn = db->connection.lock();
    for (int i = 0; i < articles && all; ++i) {
      auto row = read_mode::load_read_mode_cache(**conn, id(i));
      all = row && *row && (**row).status == "completed";
    }
    return all ? seconds : -1;
  }

  int most_in_flight() {
    std::lock_guard lk(server.model().mutex);
    return server.model().cloud.read_mode_most_in_flight;
  }
};

void BM_ReadModeFetch(benchmark::State& state) {
  Service s;
  read_mode::FetchPermits ten(10);
  double three_s = 0, ten_s = 0;
  int most = 0;
  for (auto _ : state) {
    const double t10 = s.fetch_all(ten);
    const double t3 = s.fetch_all(read_mode::read_mode_fetch_permits());
    most = std::max(most, s.most_in_flight());
    if (t10 < 0 || t3 < 0) {
      fail_check(state, "an article was not stored complete");
      return;
    }
    if (most > static_cast<int>(read_mode::kConcurrentFetches)) {
      fail_check(state, "more than three fetches in flight");
      return;
    }
    state.SetIterationTime(t3);
    three_s += t3;
    ten_s += t10;
  }
  const double allowed = static_cast<double>(read_mode::kConcurrentFetches);
  state.counters["articles"] = s.articles;
  state.counters["most_in_flight"] = most;
  state.counters["ten_at_a_time_ms"] = ten_s * 1000 / static_cast<double>(state.iterations());
  state.counters["time_x_ideal"] = three_s / (ten_s * 10 / allowed);
}
BENCHMARK(BM_ReadModeFetch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return tavrenlok::bench::run_checked_benchmarks(argc, argv); }
