// The GTK main thread as the other threads reach it. Work posted from the
// main thread runs at once; work posted from any other thread runs on the
// main thread in the order it was posted. A read from another thread
// waits for the main thread to answer it (a synchronous hop); once the
// event loop has ended (close()), queued work is dropped and waiting
// reads answer their fallback instead of blocking forever.
// Thread-safety: every member may be called from any thread; the object
// is created on the main thread and outlives the event loop.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tavrenlok::platform::gtk {

class MainThread {
 public:
  // The calling thread becomes the main thread.
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == main_id_; }

  void post(std::function<void()> fn);

  // Starts `start` on the main thread and waits until it hands a value to
  // its `done` function (on the main thread, now or later); answers
  // `fallback` once the loop has ended. Not on the main thread itself.
  template <typename T>
  T await(std::function<void(std::function<void(T)>)> start, T fallback) {
    auto result = std::make_shared<std::optional<T>>();
    post([this, start = std::move(start), result] {
      start([this, result](T value) {
        std::lock_guard lk(mu_);
        if (!result->has_value()) *result = std::move(value);
        done_cv_.notify_all();
      });
    });
    std::unique_lock lk(mu_);
    done_cv_.wait(lk, [&] { return result->has_value() || closed_; });
    return result->has_value() ? std::move(**result) : std::move(fallback);
  }

  // Runs `fn` on the main thread and answers its result; `fallback` once
  // the loop has ended.
  template <typename T>
  T call(std::function<T()> fn, T fallback) {
    if (on_main_thread()) return fn();
    return await<T>([fn = std::move(fn)](std::function<void(T)> done) { done(fn()); },
                    std::move(fallback));
  }

  // Drops queued work and releases every waiting read; later posts are
  // dropped. Call on the main thread when the loop has ended.
  void close();
  bool closed() const;

 private:
  static gboolean drain(gpointer self);

  const std::thread::id main_id_;
  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  guint source_ = 0;  // the pending drain, 0 when none
  bool closed_ = false;
};

}  // namespace tavrenlok::platform::gtk
