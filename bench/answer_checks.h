// For benchmarks that also check their answers (ctest runs them on a small
// library as bench_checks.*): a wrong answer marks the run, and the run's
// exit status reports it, since a skipped benchmark alone still exits 0.
#pragma once

#include <benchmark/benchmark.h>

namespace tavrenlok::bench {

inline bool check_failed = false;

// Skips the benchmark with `why` and marks the run failed.
inline void fail_check(benchmark::State& state, const char* why) {
  state.SkipWithError(why);
  check_failed = true;
}

// The body of main: runs the benchmarks the command line selects; 1 when an
// answer was wrong.
inline int run_checked_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return check_failed ? 1 : 0;
}

}  // namespace tavrenlok::bench
