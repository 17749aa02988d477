// The task runtime: a Boost.Asio thread pool that runs the program's
// coroutines, shared by every module. Thread-safe; shutdown() and block_on()
// must not be called from one of the pool's own threads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstddef>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

namespace tavrenlok {

class Runtime {
 public:
  // The process-wide runtime, created on first use with
  // max(2, hardware threads) threads.
  static Runtime& shared();

  explicit Runtime(std::size_t threads);
  // Stops the pool and joins its threads; tasks still pending never resume.
  ~Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor();

  // Runs `task` detached. An exception escaping it becomes one standard-error
  // line, "task failed: " and its text; the process goes on. After shutdown()
  // the task is dropped unstarted (with a standard-error line).
  void spawn(boost::asio::awaitable<void> task);

  // Runs `task` on the pool and waits for its result, rethrowing what it
  // throws; for tests and tools. Throws std::runtime_error after shutdown().
  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    std::future<T> result;
    {
      std::shared_lock lock(state_mutex_);
      if (shut_down_) throw std::runtime_error("task runtime is shut down");
      result = boost::asio::co_spawn(pool_, std::move(task), boost::asio::use_future);
    }
    return result.get();
  }

  // Refuses new tasks, waits until every task already started or queued has
  // finished, and joins the threads. Idempotent; concurrent callers all wait.
  void shutdown();

 private:
  std::shared_mutex state_mutex_;  // orders spawns against shutdown
  bool shut_down_ = false;
  std::once_flag join_once_;
  boost::asio::thread_pool pool_;  // last: its threads stop before the rest goes
};

}  // namespace tavrenlok
