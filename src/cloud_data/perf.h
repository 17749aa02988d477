// Timing of the library store's own work: a monotonic stopwatch in
// milliseconds and the "[Perf][Desktop]" lines on standard error, where
// every millisecond value has exactly one digit after the point.
// Thread-safety: a Stopwatch is a plain value; perf_line is thread-safe.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <string_view>

#include "common/log.h"

namespace tavrenlok::cloud_data {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  // Seconds plus nanoseconds / 1e9, times 1000; never negative.
  double elapsed_ms() const {
    auto d = std::chrono::steady_clock::now() - start_;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (ns < 0) return 0.0;
    return (static_cast<double>(ns / 1'000'000'000) +
            static_cast<double>(ns % 1'000'000'000) / 1e9) *
           1000.0;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Writes "[Perf][Desktop] " + text as one line.
inline void perf_line(std::string_view text) { log::line("[Perf][Desktop] ", text); }

inline std::string one_decimal(double ms) { return fmt::format("{:.1f}", ms); }

}  // namespace tavrenlok::cloud_data
