// Moves the write-ahead log into the library file on a thread of its own,
// so that no change waits for it. Left to SQLite, the commit that grows the
// log past its threshold copies the whole log into the file and syncs it
// before it returns: one change in a few hundred took tens of times longer
// than the rest. Here a second connection runs a passive checkpoint (it
// never waits for readers or the writer, and neither waits for it) every
// `interval`; the change path keeps SQLite's own checkpoint only as a
// backstop, with a threshold far above what this thread lets the log reach.
//
// Thread-safety: the object is owned by one thread; its worker only touches
// its own connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::cloud_data {

// Pages of log at which a commit of the library connection checkpoints by
// itself (SQLite's default is 1000).
inline constexpr int kBackstopCheckpointPages = 16000;

class WalCheckpointer {
 public:
  // Opens its own connection to the library file at `path` and starts.
  static Result<std::unique_ptr<WalCheckpointer>> start(
      const std::string& path, std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  // Stops the worker and closes its connection.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Checkpoints that copied every frame of the log so far.
  uint64_t completed() const;

 private:
  WalCheckpointer(sqlite::Database conn, std::chrono::milliseconds interval);
  void run();

  sqlite::Database conn_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  uint64_t completed_ = 0;
  std::thread worker_;
};

}  // namespace tavrenlok::cloud_data
