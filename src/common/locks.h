// Mutexes that remember a failure inside: once a holder leaves by an
// exception (or calls poison()), every later lock() answers the poisoned-lock
// error for the rest of the run, so no caller reads state that a failed task
// may have left half-changed. Thread-safe; guards belong to one thread and
// must not be held across a co_await (std::mutex is not coroutine-aware).
// Header-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace tavrenlok {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

namespace detail {

// Holds `Lock` on a value; poisons `flag` when destroyed during stack
// unwinding that began after the lock was taken.
template <class Value, class Lock>
class PoisonGuard {
 public:
  PoisonGuard(Value& value, Lock lock, std::atomic<bool>& flag)
      : value_(&value),
        flag_(&flag),
        lock_(std::move(lock)),
        exceptions_(std::uncaught_exceptions()) {}

  PoisonGuard(PoisonGuard&& other) noexcept
      : value_(std::exchange(other.value_, nullptr)),
        flag_(std::exchange(other.flag_, nullptr)),
        lock_(std::move(other.lock_)),
        exceptions_(other.exceptions_) {}

  PoisonGuard& operator=(PoisonGuard&& other) noexcept {
    if (this != &other) {
      poison_if_unwinding();
      value_ = std::exchange(other.value_, nullptr);
      flag_ = std::exchange(other.flag_, nullptr);
      lock_ = std::move(other.lock_);  // releases the lock held so far
      exceptions_ = other.exceptions_;
    }
    return *this;
  }

  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

  // The flag is set before the members unlock.
  ~PoisonGuard() { poison_if_unwinding(); }

  Value& operator*() const { return *value_; }
  Value* operator->() const { return value_; }

  // Marks the mutex as poisoned for good, for a failure that is not an
  // exception (the lock is still released when the guard goes).
  void poison() {
    if (flag_) flag_->store(true);
  }

 private:
  void poison_if_unwinding() {
    if (flag_ && std::uncaught_exceptions() > exceptions_) flag_->store(true);
  }

  Value* value_;
  std::atomic<bool>* flag_;
  Lock lock_;
  int exceptions_;
};

inline uint64_t next_write_stamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1) + 1;
}

}  // namespace detail

template <class T>
class PoisonableMutex {
 public:
  using Guard = detail::PoisonGuard<T, std::unique_lock<std::mutex>>;

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : value_(std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  Result<Guard> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return fail(std::string(kPoisonedLockText));
    return Guard(value_, std::move(lock), poisoned_);
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// Many readers or one writer. A reader that leaves by an exception poisons it
// too: its caller was part of an operation that failed midway.
template <class T>
class PoisonableSharedMutex {
 public:
  using ReadGuard = detail::PoisonGuard<const T, std::shared_lock<std::shared_mutex>>;
  using WriteGuard = detail::PoisonGuard<T, std::unique_lock<std::shared_mutex>>;

  PoisonableSharedMutex() = default;
  explicit PoisonableSharedMutex(T value) : value_(std::move(value)) {}
  PoisonableSharedMutex(const PoisonableSharedMutex&) = delete;
  PoisonableSharedMutex& operator=(const PoisonableSharedMutex&) = delete;

  Result<ReadGuard> read() const {
    std::shared_lock lock(mutex_);
    if (poisoned_.load()) return fail(std::string(kPoisonedLockText));
    return ReadGuard(value_, std::move(lock), poisoned_);
  }

  Result<WriteGuard> write() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return fail(std::string(kPoisonedLockText));
    prior_stamp_ = stamp_.exchange(detail::next_write_stamp());
    return WriteGuard(value_, std::move(lock), poisoned_);
  }

  bool is_poisoned() const { return poisoned_.load(); }

  // A number that changes whenever the value is taken for writing, and is
  // never the same for two states of any two mutexes in the process. Read
  // under a ReadGuard it is stable, so a reader can tell whether something
  // derived from the value under an earlier guard may still be reused.
  uint64_t write_stamp() const { return stamp_.load(); }
  // Under a WriteGuard: the stamp as it was just before that guard was
  // taken. Equal to a stamp read under an earlier ReadGuard exactly when
  // no write came in between, so work prepared under that read can be put
  // in as prepared.
  uint64_t stamp_before_write() const { return prior_stamp_; }

 private:
  mutable std::shared_mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  std::atomic<uint64_t> stamp_{detail::next_write_stamp()};
  uint64_t prior_stamp_ = 0;  // written and read under the exclusive lock
  T value_{};
};

}  // namespace tavrenlok
