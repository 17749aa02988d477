// The data-parallel worker pool: see worker_pool.h.
#include "query_engine/worker_pool.h"

#include <algorithm>

namespace tavrenlok::query_engine {

// Starts threads - 1 helpers; 0 is treated as 1, which gives no helpers.
WorkerPool::WorkerPool(size_t threads) {
  for (size_t i = 1; i < std::max<size_t>(threads, 1); ++i)
    helpers_.emplace_back([this] { helper_loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  start_cv_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

size_t WorkerPool::default_threads() {
  size_t hw = std::thread::hardware_concurrency();
  return std::clamp<size_t>(hw, 1, 8);
}

// Block size is n over eight blocks per thread, at least 1: n = 1000 with 4 threads gives 31-item
// blocks. Threads claim blocks by fetch_add on next_ until a block starts past n or a failure has
// been seen. The first exception is kept, and failed_ stops further claims.
void WorkerPool::work() {
  size_t n, block;
  std::optional<FunctionRef<void(size_t)>> f;
  {
    std::lock_guard lk(mu_);
    n = n_;
    f = f_;
    block = std::max<size_t>(1, n / (size() * 8));
  }
  // f_ is empty once finish() has closed the loop, so a helper that wakes late returns without
  // work.
  if (!f) return;
  while (!failed_.load(std::memory_order_relaxed)) {
    size_t begin = next_.fetch_add(block);
    if (begin >= n) return;
    size_t end = std::min(n, begin + block);
    try {
      for (size_t i = begin; i < end; ++i) (*f)(i);
    } catch (...) {
      std::lock_guard lk(mu_);
      if (!error_) error_ = std::current_exception();
      failed_ = true;
    }
  }
}

void WorkerPool::helper_loop() {
  uint64_t seen = 0;
  while (true) {
    {
      std::unique_lock lk(mu_);
      // seen holds the last generation this helper joined, so each start() is joined at most once
      // per helper.
      start_cv_.wait(lk, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      ++busy_;
    }
    work();
    {
      std::lock_guard lk(mu_);
      --busy_;
    }
    done_cv_.notify_all();
  }
}

void WorkerPool::parallel_for(size_t n, FunctionRef<void(size_t)> f) {
  start(n, f);
  finish();
}

void WorkerPool::start(size_t n, FunctionRef<void(size_t)> f) {
  std::lock_guard lk(mu_);
  n_ = n;
  next_ = 0;
  f_ = f;
  error_ = nullptr;
  failed_ = false;
  running_ = true;
  // Helpers are woken only if there are any and there is more than one item; otherwise finish()
  // runs the whole loop on the caller.
  if (!helpers_.empty() && n > 1) {
    ++generation_;
    start_cv_.notify_all();
  }
}

void WorkerPool::finish() {
  // Without a preceding start() there is nothing to join.
  if (!running_) return;
  work();
  std::exception_ptr error;
  {
    std::unique_lock lk(mu_);
    // Every item has been taken; wait for the helpers still running one.
    done_cv_.wait(lk, [&] { return busy_ == 0; });
    f_.reset();
    n_ = 0;
    running_ = false;
    error = error_;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace tavrenlok::query_engine
