// An unbounded first-in-first-out queue between tasks: any thread may push
// without waiting; one task at a time pops, suspending while it is empty.
// The hub's command channel and a session's event stream are built on it.
// Once closed, pops drain what is left and then answer none; pushes after
// that are refused.
// Thread-safety: push, close and size are safe from any thread; pop is
// meant for one consumer task at a time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrenlok::ws_sync {

template <class T>
class AsyncQueue {
 public:
  explicit AsyncQueue(boost::asio::any_io_executor executor) : wake_(std::move(executor), 1) {}
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  // False once the queue is closed.
  bool push(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    wake();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The oldest item, waiting for one; none once closed and drained.
  boost::asio::awaitable<std::optional<T>> pop() {
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          T value = std::move(items_.front());
          items_.pop_front();
          co_return std::optional<T>(std::move(value));
        }
        if (closed_) co_return std::nullopt;
      }
      // A wake-up sent between the check and this wait stays in the
      // channel's one slot, so none is lost.
      co_await wake_.async_receive(boost::asio::use_awaitable);
    }
  }

 private:
  void wake() { wake_.try_send(boost::system::error_code{}); }

  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

}  // namespace tavrenlok::ws_sync
