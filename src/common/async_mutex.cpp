// FIFO hand-off mutex for coroutines: see async_mutex.h.
//
// Ownership never rests with a waiter's queue entry alone: when the lock is
// handed over, a Guard travels inside the completion posted to the waiter's
// executor. If that completion is destroyed unrun (the waiter's execution
// context shut down first), the Guard releases the lock to the next waiter,
// so a vanished waiter cannot strand the mutex.
#include "common/async_mutex.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace tavrenlok {
namespace {

using Signature = void(boost::system::error_code, AsyncMutex::Guard);
using Handler = boost::asio::any_completion_handler<Signature>;

// Resumes a waiter with its result. Members are destroyed guard first, so a
// dropped completion frees the lock before the waiter's frame goes.
struct Completion {
  Handler handler;
  boost::system::error_code error;
  AsyncMutex::Guard guard;

  void operator()() { std::move(handler)(error, std::move(guard)); }
};

}  // namespace

struct AsyncMutex::Waiter {
  uint64_t id;
  boost::asio::any_io_executor executor;  // keeps the waiter's context busy
  Handler handler;
};

AsyncMutex::AsyncMutex() = default;
AsyncMutex::~AsyncMutex() = default;

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Signature>(
      [this](auto handler) { enqueue(std::move(handler)); }, boost::asio::use_awaitable);
}

template <class H>
void AsyncMutex::enqueue(H concrete) {
  boost::asio::any_io_executor executor = boost::asio::get_associated_executor(concrete);
  // Erasing the handler puts a cancellation state of its own into the
  // handler's slot; ours must go into that state's slot, not the original.
  Handler handler(std::move(concrete));
  std::unique_lock lock(state_mutex_);
  if (!locked_) {
    // Freed between try_lock() and here.
    locked_ = true;
    lock.unlock();
    boost::asio::post(executor, Completion{std::move(handler), {}, Guard(this)});
    return;
  }
  const uint64_t id = next_id_++;
  // Installed before the entry is visible: once it is, another thread may
  // hand over the lock and resume the waiter.
  if (auto slot = handler.get_cancellation_slot(); slot.is_connected()) {
    slot.assign([this, id](boost::asio::cancellation_type) { cancel(id); });
  }
  waiters_.push_back(
      Waiter{id, boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked),
             std::move(handler)});
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_mutex_);
  if (locked_) return std::nullopt;  // queued waiters imply locked_
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiter_count() const {
  std::lock_guard lock(state_mutex_);
  return waiters_.size();
}

void AsyncMutex::release() {
  std::unique_lock lock(state_mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  Waiter next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  boost::asio::post(next.executor, Completion{std::move(next.handler), {}, Guard(this)});
}

void AsyncMutex::cancel(uint64_t id) {
  std::unique_lock lock(state_mutex_);
  const auto it =
      std::find_if(waiters_.begin(), waiters_.end(), [id](const Waiter& w) { return w.id == id; });
  if (it == waiters_.end()) return;  // already handed the lock; it keeps it
  Waiter gone = std::move(*it);
  waiters_.erase(it);
  lock.unlock();
  boost::asio::post(
      gone.executor,
      Completion{std::move(gone.handler), boost::asio::error::operation_aborted, Guard(nullptr)});
}

}  // namespace tavrenlok
