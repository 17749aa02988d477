// A counting semaphore for coroutines: at most N holders at once, waiters
// served strictly in the order they asked, each resumed on its own
// executor. Bounds the read-mode background fetches.
// Thread-safety: any thread; the semaphore must outlive its permits.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace tavrenlok::read_mode {

class FetchPermits {
 public:
  class Permit {
   public:
    Permit(Permit&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit() {
      if (owner_) owner_->release();
    }

   private:
    friend class FetchPermits;
    explicit Permit(FetchPermits* owner) : owner_(owner) {}
    FetchPermits* owner_;
  };

  explicit FetchPermits(std::size_t count) : free_(count) {}

  // Waits for a permit behind every earlier waiter.
  boost::asio::awaitable<Permit> acquire();

  // Holders now; for tests.
  std::size_t in_use() const;

 private:
  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> handler;
  };
  void release();

  mutable std::mutex mu_;
  std::size_t free_;
  std::size_t in_use_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace tavrenlok::read_mode
