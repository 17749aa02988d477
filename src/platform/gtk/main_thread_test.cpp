/*
 * Tests MainThread with the test thread as the main thread, iterating the default GLib context by
 * hand. They check that work from another thread runs on the main thread in order, that work
 * posted on the main thread runs at once, that an await may be answered in a later iteration, and
 * that close() releases a blocked read and drops later posts.
 */
#include "platform/gtk/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tavrenlok::platform::gtk {
namespace {

// Iterates the default main context on this (the main) thread until `done`.
void iterate_until(const std::atomic<bool>& done) {
  while (!done.load()) g_main_context_iteration(nullptr, TRUE);
}

// Wakes the loop once `flag` is set from another thread.
void set_and_wake(std::atomic<bool>& flag) {
  flag.store(true);
  // Without the wakeup, a g_main_context_iteration blocked with nothing to do would never recheck
  // the flag.
  g_main_context_wakeup(nullptr);
}

TEST(MainThreadTest, WorkFromOtherThreadsRunsOnTheMainThreadInOrder) {
  MainThread main;
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  bool all_on_main = true;
  std::atomic<bool> done{false};
  int read_back = 0;
  // call() queues its work behind the 100 posts, so a read_back of 100 shows that they ran first
  // and in order.
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      main.post([&, i] {
        all_on_main = all_on_main && std::this_thread::get_id() == main_id;
        order.push_back(i);
      });
    // A read sees every change posted before it.
    read_back = main.call<int>([&] { return static_cast<int>(order.size()); }, -1);
    set_and_wake(done);
  });
  iterate_until(done);
  worker.join();
  EXPECT_TRUE(all_on_main);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(read_back, 100);
}

TEST(MainThreadTest, OnTheMainThreadWorkRunsAtOnce) {
  MainThread main;
  int ran = 0;
  // On the main thread post runs its work before returning, so no iteration is needed.
  main.post([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(main.call<int>([] { return 7; }, 0), 7);
}

TEST(MainThreadTest, AnAwaitedAnswerMayComeLater) {
  MainThread main;
  std::atomic<bool> done{false};
  std::string answer;
  std::thread worker([&] {
    // start returns without replying; the reply comes from a separate idle source, so await must
    // keep waiting across iterations.
    answer = main.await<std::string>(
        [](std::function<void(std::string)> reply) {
          // Answered from a later iteration of the loop.
          auto* later = new std::function<void(std::string)>(std::move(reply));
          g_idle_add(
              [](gpointer p) -> gboolean {
                std::unique_ptr<std::function<void(std::string)>> f(
                    static_cast<std::function<void(std::string)>*>(p));
                (*f)("later");
                return G_SOURCE_REMOVE;
              },
              later);
        },
        "fallback");
    set_and_wake(done);
  });
  iterate_until(done);
  worker.join();
  EXPECT_EQ(answer, "later");
}

TEST(MainThreadTest, ClosingReleasesWaitingReadsAndDropsLaterWork) {
  MainThread main;
  std::atomic<bool> waiting{false};
  int answer = 0;
  std::thread worker([&] {
    waiting.store(true);
    // The main thread never iterates: only close() can release this read.
    answer = main.call<int>([] { return 1; }, -1);
  });
  while (!waiting.load()) std::this_thread::yield();
  // Whether or not the worker is already waiting, close() makes call() answer -1: its post is
  // dropped and the wait's predicate sees closed_.
  main.close();
  worker.join();
  EXPECT_EQ(answer, -1);
  EXPECT_TRUE(main.closed());

  bool ran = false;
  // After close() a post from another thread is dropped, so iterating the context below finds
  // nothing of it to run.
  std::thread late([&] { main.post([&] { ran = true; }); });
  late.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // On the main thread post also checks closed(), so this work never runs either.
  main.post([&] { ran = true; });
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavrenlok::platform::gtk
