/*
 * Tests the coroutine runtime with small awaitables that each yield once through asio::post before
 * finishing, so every result arrives only after a real trip through the executor's queue. The
 * tests check four things: block_on hands back a value or rethrows, a failed spawned task is
 * written as a single stderr line while the runtime keeps working, shutdown drains queued tasks
 * and then refuses both spawn and block_on, and shared() always returns the same instance.
 */
#include "common/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>
#include <string>

namespace tavrenlok {
namespace {

namespace asio = boost::asio;

asio::awaitable<int> add_after_yield(int a, int b) {
  // Awaiting the post suspends the coroutine and resumes it from the executor's queue, so the body
  // cannot finish synchronously on its first resume.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return a + b;
}

asio::awaitable<void> throw_after_yield(std::string text) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error(text);
}

asio::awaitable<void> throw_non_standard() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // Throws an int, which is not a std::exception, so the runtime has no message to print and must
  // report it as "unknown exception".
  throw 42;
}

asio::awaitable<void> count_after_yield(std::atomic<int>& done) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  ++done;
}

TEST(RuntimeTest, BlockOnReturnsValuesAndRethrows) {
  Runtime runtime(2);
  EXPECT_EQ(runtime.block_on(add_after_yield(2, 3)), 5);
  EXPECT_THROW(runtime.block_on(throw_after_yield("boom")), std::runtime_error);
}

TEST(RuntimeTest, FailedTaskWritesOneLineAndTheRuntimeGoesOn) {
  Runtime runtime(2);
  testing::internal::CaptureStderr();
  runtime.spawn(throw_after_yield("disk full"));
  runtime.spawn(throw_non_standard());
  EXPECT_EQ(runtime.block_on(add_after_yield(1, 1)), 2);
  runtime.shutdown();  // waits for both failures to be reported
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("task failed: disk full\n"), std::string::npos) << err;
  EXPECT_NE(err.find("task failed: unknown exception\n"), std::string::npos) << err;
  // Exactly two newlines shows that each failure produced one line and that nothing else reached
  // stderr.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST(RuntimeTest, ShutdownFinishesQueuedTasksThenRefusesNewOnes) {
  Runtime runtime(3);
  std::atomic<int> done = 0;
  for (int i = 0; i < 100; ++i) {
    runtime.spawn(count_after_yield(done));
  }
  runtime.shutdown();
  EXPECT_EQ(done.load(), 100);

  testing::internal::CaptureStderr();
  runtime.spawn(count_after_yield(done));
  runtime.shutdown();  // idempotent
  // After shutdown, block_on reports the refusal by throwing, while spawn only writes the "task
  // refused" line checked below.
  EXPECT_THROW(runtime.block_on(add_after_yield(1, 2)), std::runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "task refused: the task runtime is shut down\n");
  // The counter still reads 100, so the refused task never ran.
  EXPECT_EQ(done.load(), 100);
}

TEST(RuntimeTest, SharedRuntimeRunsTasks) {
  Runtime& shared = Runtime::shared();
  EXPECT_EQ(&shared, &Runtime::shared());
  EXPECT_EQ(shared.block_on(add_after_yield(20, 22)), 42);
}

}  // namespace
}  // namespace tavrenlok
