/*
 * Exercises PoisonableMutex and PoisonableSharedMutex. Guards give access and release the lock,
 * and an exception unwinding through a guard poisons the mutex for every later lock. Exceptions
 * caught inside a guard or raised outside its life leave the mutex healthy. Explicit poison() and
 * moved guards are checked, and concurrent increments from several threads must lose no update.
 */
#include "common/locks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tavrenlok {
namespace {

TEST(PoisonableMutexTest, GuardGivesAccessAndUnlocks) {
  PoisonableMutex<std::vector<int>> m({1, 2});
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
    (*g)->push_back(3);
    EXPECT_EQ(**g, (std::vector<int>{1, 2, 3}));
  }
  auto again = m.lock();  // would deadlock if the first guard had kept the lock
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->size(), 3u);
  EXPECT_FALSE(m.is_poisoned());
}

TEST(PoisonableMutexTest, ExceptionInsidePoisonsForGood) {
  PoisonableMutex<int> m(0);
  try {
    auto g = m.lock();
    **g = 1;
    throw std::runtime_error("midway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  for (int i = 0; i < 2; ++i) {
    auto g = m.lock();
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().text(), "poisoned lock: another task failed inside");
  }
}

TEST(PoisonableMutexTest, ExceptionsThatDoNotCrossTheGuardLeaveItHealthy) {
  PoisonableMutex<int> m;
  {
    auto g = m.lock();
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
    }
  }
  // A guard both taken and dropped inside a destructor that runs during
  // unwinding sees no new exception.
  struct LocksOnUnwind {
    PoisonableMutex<int>* m;
    // This guard is made and dropped while the outer exception is already in flight, so the count
    // it records equals the count it sees when destroyed.
    ~LocksOnUnwind() { auto g = m->lock(); }
  };
  try {
    LocksOnUnwind l{&m};
    throw std::runtime_error("outside the guard");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_TRUE(m.lock());
}

TEST(PoisonableMutexTest, ExplicitPoisonAndMovedGuards) {
  PoisonableMutex<int> m(5);
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
    auto moved = std::move(*g);  // the moved-from guard must neither unlock nor poison
    EXPECT_EQ(*moved, 5);
    // poison() sets the flag at once, before the guard releases the lock at the end of the block.
    moved.poison();
    EXPECT_TRUE(m.is_poisoned());
  }
  EXPECT_FALSE(m.lock());
}

TEST(PoisonableMutexTest, MovedGuardPoisonsWhenUnwound) {
  PoisonableMutex<int> m;
  try {
    auto g = m.lock();
    // inner takes over the exception count recorded when g was made, so its destructor sees the
    // new exception and poisons; g is left with a null flag and does nothing.
    auto inner = std::move(*g);
    throw std::runtime_error("after the move");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
}

TEST(PoisonableMutexTest, ExcludesOtherThreads) {
  PoisonableMutex<long> m(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Reading and writing in two steps means any overlap between threads would lose an update
      // and leave the total below 4 × 10,000 = 40,000.
      for (int i = 0; i < 10'000; ++i) {
        auto g = m.lock();
        const long v = **g;
        **g = v + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(**m.lock(), 40'000);
}

TEST(PoisonableSharedMutexTest, ReadersShareWritersExclude) {
  PoisonableSharedMutex<int> m(7);
  {
    auto r1 = m.read();
    auto r2 = m.read();  // a second reader while the first holds
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(**r1 + **r2, 14);
  }
  {
    auto w = m.write();
    ASSERT_TRUE(w);
    **w = 8;
  }
  EXPECT_EQ(**m.read(), 8);
}

TEST(PoisonableSharedMutexTest, UnwindingReaderOrWriterPoisons) {
  for (bool reader : {true, false}) {
    PoisonableSharedMutex<int> m;
    try {
      if (reader) {
        // A reader holding only the shared lock poisons on unwinding just as a writer does.
        auto g = m.read();
        throw std::runtime_error("reader failed");
      } else {
        auto g = m.write();
        throw std::runtime_error("writer failed");
      }
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.is_poisoned());
    ASSERT_FALSE(m.read());
    ASSERT_FALSE(m.write());
    EXPECT_EQ(m.write().error().text(), kPoisonedLockText);
  }
}

TEST(PoisonableSharedMutexTest, ExplicitPoisonFromAWriteGuard) {
  PoisonableSharedMutex<int> m;
  // The temporary WriteGuard poisons, then releases its lock at the end of this statement, so the
  // read() that follows already finds the flag set.
  m.write()->poison();
  EXPECT_EQ(m.read().error().text(), kPoisonedLockText);
}

}  // namespace
}  // namespace tavrenlok
