// Background checkpoints of the library's write-ahead log: see
// wal_checkpointer.h.
#include "cloud_data/wal_checkpointer.h"

namespace tavrenlok::cloud_data {

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(const std::string& path,
                                                               std::chrono::milliseconds interval) {
  TAV_TRY_ASSIGN(sqlite::Database conn,
                 sqlite::Database::open_with_flags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
  // Its own commits never happen; this only keeps it from checkpointing
  // when it closes while the library connection is still open.
  TAV_TRY_STATUS(conn.exec("PRAGMA wal_autocheckpoint=0"));
  // A connection finds the file in write-ahead mode only once it has read
  // it; before that a checkpoint does nothing.
  TAV_TRY_STATUS(sqlite::query_int(conn, "SELECT COUNT(*) FROM sqlite_master"));
  return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(std::move(conn), interval));
}

WalCheckpointer::WalCheckpointer(sqlite::Database conn, std::chrono::milliseconds interval)
    : conn_(std::move(conn)), interval_(interval), worker_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

uint64_t WalCheckpointer::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

void WalCheckpointer::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [&] { return stop_; })) {
    lock.unlock();
    int log_frames = 0, copied = 0;
    // A passive checkpoint copies what no reader still needs and returns;
    // SQLITE_BUSY (another checkpoint under way) is only tried again later.
    int rc = sqlite3_wal_checkpoint_v2(conn_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                       &log_frames, &copied);
    lock.lock();
    if (rc == SQLITE_OK && log_frames > 0 && copied == log_frames) ++completed_;
  }
}

}  // namespace tavrenlok::cloud_data
