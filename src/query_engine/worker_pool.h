// A small pool of threads for data-parallel loops over independent items
// (parsing records, preparing postings, sorting orders while the index is
// built). The calling thread takes part in every loop, so a pool of one
// runs everything inline. Thread-safety: one loop at a time per pool; the
// loop body must only touch data of its own item (or use its own locks).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "query_engine/function_ref.h"

namespace tavrenlok::query_engine {

class WorkerPool {
 public:
  // `threads` counts the caller: threads - 1 helpers are started.
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t size() const { return helpers_.size() + 1; }

  // Calls f(i) for every i in [0, n) and returns when all calls are done.
  // An exception thrown by f is rethrown here (the first one).
  void parallel_for(size_t n, FunctionRef<void(size_t)> f);

  // The same in two halves: start() hands the loop to the helpers and
  // returns at once, so the caller can do other work meanwhile; finish()
  // joins in and waits. `f` (and what it refers to) must live until then.
  void start(size_t n, FunctionRef<void(size_t)> f);
  void finish();

  // Threads for bulk work: the hardware's, between 1 and 8.
  static size_t default_threads();

 private:
  void helper_loop();
  void work();

  std::vector<std::thread> helpers_;
  std::mutex mu_;
  std::condition_variable start_cv_, done_cv_;
  bool stopping_ = false;
  uint64_t generation_ = 0;
  size_t busy_ = 0;
  // The current loop.
  size_t n_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::optional<FunctionRef<void(size_t)>> f_;
  bool running_ = false;
  std::exception_ptr error_;
};

}  // namespace tavrenlok::query_engine
