/*
 * Exercises AsyncMutex for arrival-order fairness on a thread pool, for try_lock refusal during
 * hand-off, for exact mutual exclusion under contention, for lock recovery when a waiter's context
 * dies after being handed the lock, and for cancellation of a queued waiter. take_turn and
 * add_slowly yield while they hold the lock, so any lapse in exclusion would let another coroutine
 * interleave and show up in the results. wait_for_waiters spins until a given queue length is
 * reached, which fixes the order of arrival before the lock is released.
 */
#include "common/async_mutex.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <thread>
#include <vector>

#include "common/runtime.h"

namespace tavrenlok {
namespace {

namespace asio = boost::asio;

// Re-posting to the current executor lets other ready handlers run before this coroutine
// continues.
asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Takes the lock, notes its turn, yields once while holding it (inviting
// anyone to barge in), then releases.
asio::awaitable<void> take_turn(AsyncMutex& mutex, std::vector<int>& order, int id) {
  auto guard = co_await mutex.lock();
  order.push_back(id);
  co_await yield();
}

// This busy-wait is needed because spawning on the pool does not queue the coroutine at once.
// Without it, two coroutines could enter the queue in either order.
void wait_for_waiters(const AsyncMutex& mutex, std::size_t n) {
  while (mutex.waiter_count() < n) std::this_thread::yield();
}

TEST(AsyncMutexTest, WaitersGetTheLockInArrivalOrderOnAThreadPool) {
  Runtime runtime(4);
  AsyncMutex mutex;
  std::vector<int> order;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  for (int id = 0; id < 8; ++id) {
    runtime.spawn(take_turn(mutex, order, id));
    // Waiting for id + 1 queued waiters makes coroutine `id` enter the queue strictly after `id` -
    // 1.
    wait_for_waiters(mutex, static_cast<std::size_t>(id) + 1);
  }
  held->unlock();
  EXPECT_FALSE(held->owns_lock());
  runtime.shutdown();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutexTest, TryLockFailsWhileHeldAndDuringHandOff) {
  asio::io_context context;
  AsyncMutex mutex;
  std::vector<int> order;
  {
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);
    EXPECT_FALSE(mutex.try_lock());
    asio::co_spawn(context, take_turn(mutex, order, 1), asio::detached);
    // poll() runs take_turn until it suspends inside lock(), leaving exactly one waiter queued.
    context.poll();
    ASSERT_EQ(mutex.waiter_count(), 1u);
  }
  // The lock now belongs to the queued waiter, though it has not run yet.
  EXPECT_EQ(mutex.waiter_count(), 0u);
  // The hand-off keeps locked_ true until the waiter runs, so nothing can barge in ahead of it.
  EXPECT_FALSE(mutex.try_lock());
  context.run();
  EXPECT_EQ(order, std::vector<int>{1});
  auto again = mutex.try_lock();
  ASSERT_TRUE(again);
  AsyncMutex::Guard moved = std::move(*again);  // moved-from guard must not unlock
  // `moved` still owns the lock, and the moved-from guard released nothing when it was reassigned.
  EXPECT_FALSE(mutex.try_lock());
}

asio::awaitable<void> add_slowly(AsyncMutex& mutex, long& count, int times) {
  for (int i = 0; i < times; ++i) {
    auto guard = co_await mutex.lock();
    const long seen = count;
    co_await yield();
    count = seen + 1;
  }
}

// Each increment reads the count, yields, then writes it back. Eight coroutines times 1000 gives
// 8000 only if no two increments ever overlap.
TEST(AsyncMutexTest, KeepsReadModifyWriteExactUnderContention) {
  Runtime runtime(4);
  AsyncMutex mutex;
  long count = 0;
  for (int i = 0; i < 8; ++i) runtime.spawn(add_slowly(mutex, count, 1000));
  runtime.shutdown();
  EXPECT_EQ(count, 8000);
}

TEST(AsyncMutexTest, WaiterWhoseContextDiesAfterHandOffPassesTheLockOn) {
  auto doomed = std::make_unique<asio::io_context>();
  asio::io_context survivor;
  AsyncMutex mutex;
  std::vector<int> order;
  auto held = mutex.try_lock();
  asio::co_spawn(*doomed, take_turn(mutex, order, 1), asio::detached);
  doomed->poll();
  asio::co_spawn(survivor, take_turn(mutex, order, 2), asio::detached);
  survivor.poll();
  ASSERT_EQ(mutex.waiter_count(), 2u);

  held.reset();    // hands the lock to waiter 1, whose context never runs again
  doomed.reset();  // drops waiter 1 with the lock it was handed
  // Destroying waiter 1's pending completion destroyed its Guard, which passed the lock to waiter
  // 2 on the survivor context.
  survivor.run();
  EXPECT_EQ(order, std::vector<int>{2});
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutexTest, CancelledWaiterLeavesTheQueue) {
  asio::io_context context;
  AsyncMutex mutex;
  std::vector<int> order;
  asio::cancellation_signal cancel;
  bool aborted = false;
  auto held = mutex.try_lock();
  asio::co_spawn(context, take_turn(mutex, order, 1),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                   try {
                     if (e) std::rethrow_exception(e);
                   } catch (const boost::system::system_error& error) {
                     aborted = error.code() == asio::error::operation_aborted;
                   }
                 }));
  asio::co_spawn(context, take_turn(mutex, order, 2), asio::detached);
  context.poll();
  ASSERT_EQ(mutex.waiter_count(), 2u);

  cancel.emit(asio::cancellation_type::terminal);
  context.poll();  // co_spawn delivers the cancellation on the waiter's executor
  // Only the cancelled waiter leaves the queue, so waiter 2 stays queued.
  EXPECT_EQ(mutex.waiter_count(), 1u);
  held.reset();
  context.run();
  // The cancelled coroutine completed with system_error(operation_aborted) and never appended to
  // `order`.
  EXPECT_TRUE(aborted);
  EXPECT_EQ(order, std::vector<int>{2});
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace tavrenlok
