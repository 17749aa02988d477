// FIFO counting semaphore for coroutines: see fetch_permits.h. A released
// permit passes straight to the oldest waiter, so a late arrival can never
// overtake it.
#include "read_mode/fetch_permits.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrenlok::read_mode {

boost::asio::awaitable<FetchPermits::Permit> FetchPermits::acquire() {
  {
    std::lock_guard lk(mu_);
    if (free_ > 0 && waiters_.empty()) {
      --free_;
      ++in_use_;
      co_return Permit(this);
    }
  }
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        std::unique_lock lk(mu_);
        if (free_ > 0 && waiters_.empty()) {
          // Freed since the first look.
          --free_;
          ++in_use_;
          lk.unlock();
          boost::asio::post(executor, std::move(handler));
          return;
        }
        waiters_.push_back(Waiter{executor, std::move(handler)});
      },
      boost::asio::use_awaitable);
  co_return Permit(this);
}

std::size_t FetchPermits::in_use() const {
  std::lock_guard lk(mu_);
  return in_use_;
}

void FetchPermits::release() {
  std::unique_lock lk(mu_);
  if (waiters_.empty()) {
    ++free_;
    --in_use_;
    return;
  }
  // The permit goes to the oldest waiter; in_use_ stays the same.
  Waiter next = std::move(waiters_.front());
  waiters_.pop_front();
  lk.unlock();
  boost::asio::post(next.executor, std::move(next.handler));
}

}  // namespace tavrenlok::read_mode
