// Posting to the GTK main thread: see main_thread.h.
#include "platform/gtk/main_thread.h"

namespace tavrenlok::platform::gtk {

MainThread::MainThread() : main_id_(std::this_thread::get_id()) {}

MainThread::~MainThread() { close(); }

void MainThread::post(std::function<void()> fn) {
  // On the main thread the work runs inside post itself, ahead of anything other threads still
  // have queued.
  if (on_main_thread()) {
    if (!closed()) fn();
    return;
  }
  std::lock_guard lk(mu_);
  if (closed_) return;
  queue_.push_back(std::move(fn));
  // A nonzero source_ means a drain is already scheduled, so later posts only append to the queue.
  if (source_ == 0) {
    // One idle source drains everything queued so far, in order.
    GSource* s = g_idle_source_new();
    g_source_set_priority(s, G_PRIORITY_DEFAULT);
    g_source_set_callback(s, &MainThread::drain, this, nullptr);
    source_ = g_source_attach(s, nullptr);
    g_source_unref(s);
  }
}

gboolean MainThread::drain(gpointer self) {
  auto* m = static_cast<MainThread*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lk(m->mu_);
    // Swapping and clearing source_ under the lock lets posts made during the batch schedule a
    // fresh drain. The batch runs unlocked, so its work may post or call.
    batch.swap(m->queue_);
    m->source_ = 0;
  }
  for (auto& fn : batch) {
    // A close() made by one item stops the rest of the batch.
    if (m->closed()) break;
    fn();
  }
  return G_SOURCE_REMOVE;
}

void MainThread::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(queue_);
    if (source_ != 0) {
      if (GSource* s = g_main_context_find_source_by_id(nullptr, source_)) g_source_destroy(s);
      source_ = 0;
    }
  }
  // Wakes every await() waiting; its predicate now sees closed_ and answers the fallback.
  done_cv_.notify_all();
}

bool MainThread::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace tavrenlok::platform::gtk
