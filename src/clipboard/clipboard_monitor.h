// The clipboard monitor: a thread of its own ("clipboard-monitor") that
// polls the system clipboard while tracking is on, records each new plain
// text in clipboard_items through a connection of its own, tells the pages
// with "clipboard-updated", and keeps the table bounded. Texts that a
// password manager marked secret are never read as text.
//
// ClipboardRecorder is the monitor's state and one poll, without the thread
// and its sleeps, so that tests drive it step by step.
// Thread-safety: a ClipboardRecorder belongs to one thread. ClipboardMonitor
// may be stopped from any thread; the tracking flag is shared with the
// command thread and the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app_state/state_registry.h"
#include "clipboard/clipboard_item.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "platform/platform.h"

namespace tavrenlok::clipboard {

inline constexpr size_t kMaxRecordedBytes = 2'097'152;
inline constexpr int64_t kKeptEntries = 5000;
inline constexpr uint32_t kPruneEveryWrites = 100;
inline constexpr std::string_view kClipboardUpdatedEvent = "clipboard-updated";
inline constexpr std::string_view kStartFailedText = "failed to start clipboard monitor";

// Deletes every unpinned row but the newest `keep` of the listing order
// (pinned first, then newest first).
Status prune_clipboard_history(sqlite::Database& db, int64_t keep = kKeptEntries);

enum class PollOutcome {
  NoText,       // nothing readable, a read error, or a secret
  Ignored,      // blank or larger than kMaxRecordedBytes
  Unchanged,    // the text last recorded
  Recorded,     // written (new row or repeat); event sent
  WriteFailed,  // the write failed; tried again at the next poll
};

class ClipboardRecorder {
 public:
  // `events` may be null (nothing is emitted).
  ClipboardRecorder(sqlite::Database db, platform::WindowShell* events)
      : db_(std::move(db)), events_(events) {}

  PollOutcome poll(platform::Clipboard& clipboard);

  sqlite::Database& database() { return db_; }
  uint32_t store_counter() const { return store_counter_; }

 private:
  Result<ClipboardItem> record(const std::string& text, const std::string& hash);

  sqlite::Database db_;
  platform::WindowShell* events_;
  std::string last_hash_;
  uint32_t store_counter_ = 0;
};

struct MonitorTiming {
  std::chrono::milliseconds poll_interval{350};
  std::chrono::milliseconds idle_interval{750};
};

// The running monitor thread. Destroying it stops the thread at its next
// sleep and joins it (a clipboard read in progress that needs the UI thread
// is answered once the UI loop has closed); the real program keeps it for
// the whole run.
class ClipboardMonitor {
 public:
  struct Control {
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    bool finished = false;
    // Sleeps for `d`; false when stopped meanwhile.
    bool sleep_for(std::chrono::milliseconds d);
  };

  ClipboardMonitor(std::shared_ptr<Control> control, std::thread thread)
      : control_(std::move(control)), thread_(std::move(thread)) {}
  ~ClipboardMonitor();
  ClipboardMonitor(const ClipboardMonitor&) = delete;
  ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

  // Asks the thread to end at its next sleep.
  void stop();
  // True once the thread body has returned (a start failure, or stop()).
  bool finished() const;

 private:
  std::shared_ptr<Control> control_;
  std::thread thread_;
};

// Starts the monitor thread on `app`'s clipboard, writing the history
// database at `database_path` and following the tracking flag `enabled`.
// Fails with "failed to start clipboard monitor" when the thread cannot be
// created.
Result<std::shared_ptr<ClipboardMonitor>> start_clipboard_monitor(
    platform::Platform app, std::string database_path,
    std::shared_ptr<std::atomic<bool>> enabled, MonitorTiming timing = {});

// The setup step's hook: starts the monitor on the ClipboardControl flag
// registered in `registry` and registers the running monitor there, so it
// lives as long as the registry.
Status start_clipboard_monitor(StateRegistry& registry, platform::Platform app,
                               std::string database_path);

}  // namespace tavrenlok::clipboard
