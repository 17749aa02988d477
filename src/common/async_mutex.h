// A mutex for coroutines: lock() suspends instead of blocking a thread, and
// waiters get the lock strictly in the order they asked for it, each resumed
// on its own executor. Thread-safe. The mutex must outlive its guards and
// waiters.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrenlok {

class AsyncMutex {
 public:
  // Owns the lock until destroyed, moved from, or unlock() is called.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    // Releases the lock now (to the oldest waiter, if any); idempotent.
    void unlock() {
      if (mutex_) std::exchange(mutex_, nullptr)->release();
    }
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock behind every earlier waiter. A cancelled wait (for
  // example through a cancellation slot bound to co_spawn) leaves the queue
  // and throws boost::system::system_error (operation_aborted).
  boost::asio::awaitable<Guard> lock();

  // The lock if it is free now; never waits. Fails while the lock is held,
  // which includes while it is being handed to a queued waiter.
  std::optional<Guard> try_lock();

  // Coroutines queued in lock(); for diagnostics and tests.
  std::size_t waiter_count() const;

 private:
  struct Waiter;
  template <class Handler>
  void enqueue(Handler handler);
  void release();
  void cancel(uint64_t id);

  mutable std::mutex state_mutex_;
  bool locked_ = false;  // stays true while the lock passes to a waiter
  uint64_t next_id_ = 0;
  std::list<Waiter> waiters_;  // oldest first; never empty while unlocked
};

}  // namespace tavrenlok
