// The shared thread pool: see runtime.h.
#include "common/runtime.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "common/log.h"

namespace tavrenlok {

Runtime& Runtime::shared() {
  // hardware_concurrency() may return 0 when the count is unknown, so at least two threads are
  // used.
  static Runtime runtime(std::max(2u, std::thread::hardware_concurrency()));
  return runtime;
}

Runtime::Runtime(std::size_t threads) : pool_(threads) {}

boost::asio::any_io_executor Runtime::executor() { return pool_.get_executor(); }

void Runtime::spawn(boost::asio::awaitable<void> task) {
  // Spawns share the lock, while shutdown() must wait for all of them before setting shut_down_,
  // so no task is queued once the flag is set.
  std::shared_lock lock(state_mutex_);
  if (shut_down_) {
    log::line("task refused: the task runtime is shut down");
    return;
  }
  // The completion handler catches everything and only logs, so a failed task never rethrows into
  // the pool's threads.
  boost::asio::co_spawn(pool_, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log::line("task failed: ", e.what());
    } catch (...) {
      log::line("task failed: ", "unknown exception");
    }
  });
}

void Runtime::shutdown() {
  std::call_once(join_once_, [this] {
    {
      std::unique_lock lock(state_mutex_);
      shut_down_ = true;
    }
    pool_.join();
  });
}

}  // namespace tavrenlok
