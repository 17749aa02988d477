// The clipboard monitor thread and its polls: see clipboard_monitor.h.
#include "clipboard/clipboard_monitor.h"

#include <pthread.h>

#include <system_error>

#include "app_state/local_database.h"
#include "app_state/shell_state.h"
#include "common/log.h"
#include "common/text.h"
#include "common/time.h"

namespace tavrenlok::clipboard {

namespace {

// Pruning only bounds the table: a failed one is tried again later.
void prune_or_log(sqlite::Database& db) {
  if (auto pruned = prune_clipboard_history(db); !pruned)
    log::line("clipboard history pruning failed: ", pruned.error().text());
}

constexpr std::string_view kRecordSql =
    "INSERT INTO clipboard_items(content, content_hash, created_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(content_hash) DO UPDATE SET created_at = excluded.created_at, "
    "copy_count = clipboard_items.copy_count + 1 "
    "RETURNING id, content, created_at, copy_count, pinned";

constexpr std::string_view kPruneSql =
    "DELETE FROM clipboard_items WHERE pinned = 0 AND id NOT IN ( SELECT id FROM "
    "clipboard_items ORDER BY pinned DESC, created_at DESC LIMIT ?1 )";

bool is_blank(std::string_view text) { return text::trim_unicode_whitespace(text).empty(); }

int64_t wall_clock_millis() {
  const int64_t ms = time::now_millis();
  return ms < 0 ? 0 : ms;
}

}  // namespace

Status prune_clipboard_history(sqlite::Database& db, int64_t keep) {
  TAV_TRY_ASSIGN(sqlite::Statement st, db.prepare(kPruneSql));
  st.bind(1, keep);
  return st.run();
}

Result<ClipboardItem> ClipboardRecorder::record(const std::string& text, const std::string& hash) {
  TAV_TRY_ASSIGN(sqlite::Statement st, db_.prepare(kRecordSql));
  st.bind(1, text).bind(2, hash).bind(3, wall_clock_millis());
  TAV_TRY_ASSIGN(bool has_row, st.step());
  if (!has_row) return fail(std::string(sqlite::kNoRowsText));
  Result<ClipboardItem> item = clipboard_item_from_row(st);
  // The write commits only when the statement completes; a failed commit
  // leaves nothing stored, so the text must stay unseen.
  TAV_TRY_STATUS(st.run());
  // The row is stored: a repeat of this text is recognised from here on,
  // even when the row could not be read back.
  last_hash_ = hash;
  return item;
}

PollOutcome ClipboardRecorder::poll(platform::Clipboard& clipboard) {
  auto read = clipboard.read_text();
  if (!read || !read->has_value() || (*read)->secret) return PollOutcome::NoText;
  const std::string& text = (*read)->text;
  if (text.size() > kMaxRecordedBytes || is_blank(text)) return PollOutcome::Ignored;

  std::string hash = content_hash(text);
  if (hash == last_hash_) return PollOutcome::Unchanged;

  auto item = record(text, hash);
  if (!item) return PollOutcome::WriteFailed;

  if (events_) events_->emit(kClipboardUpdatedEvent, serialize_clipboard_item(*item));

  ++store_counter_;
  if (store_counter_ % kPruneEveryWrites == 0) prune_or_log(db_);
  return PollOutcome::Recorded;
}

bool ClipboardMonitor::Control::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lk(mu);
  // The predicate form keeps sleeping after a spurious wake-up.
  return !cv.wait_for(lk, d, [this] { return stopping; });
}

void ClipboardMonitor::stop() {
  {
    std::lock_guard lk(control_->mu);
    control_->stopping = true;
  }
  control_->cv.notify_all();
}

bool ClipboardMonitor::finished() const {
  std::lock_guard lk(control_->mu);
  return control_->finished;
}

ClipboardMonitor::~ClipboardMonitor() {
  stop();
  // Joined, never let go: the thread borrows the platform's clipboard and
  // window shell. A read in progress that needs the UI thread is answered
  // once that thread's loop has closed, which comes before the registry
  // holding this handle goes.
  if (thread_.joinable()) thread_.join();
}

namespace {

void monitor_body(ClipboardMonitor::Control& control, platform::Platform app,
                  const std::string& database_path, const std::atomic<bool>& enabled,
                  MonitorTiming timing) {
  // Linux thread names hold 15 bytes.
  pthread_setname_np(pthread_self(), "clipboard-monit");

  auto db = open_local_database(database_path);
  if (!db) return;
  if (!app.clipboard) return;
  ClipboardRecorder recorder(std::move(*db), app.windows);
  // Bound the table at start as well: a run with fewer than a hundred
  // writes would otherwise never prune.
  prune_or_log(recorder.database());

  while (true) {
    while (!enabled.load(std::memory_order_relaxed))
      if (!control.sleep_for(timing.idle_interval)) return;
    recorder.poll(*app.clipboard);
    if (!control.sleep_for(timing.poll_interval)) return;
  }
}

}  // namespace

Result<std::shared_ptr<ClipboardMonitor>> start_clipboard_monitor(
    platform::Platform app, std::string database_path, std::shared_ptr<std::atomic<bool>> enabled,
    MonitorTiming timing) {
  auto control = std::make_shared<ClipboardMonitor::Control>();
  std::thread thread;
  try {
    thread = std::thread([control, app, path = std::move(database_path),
                          flag = std::move(enabled), timing] {
      monitor_body(*control, app, path, *flag, timing);
      {
        std::lock_guard lk(control->mu);
        control->finished = true;
      }
      control->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return fail(std::string(kStartFailedText));
  }
  return std::make_shared<ClipboardMonitor>(std::move(control), std::move(thread));
}

Status start_clipboard_monitor(StateRegistry& registry, platform::Platform app,
                               std::string database_path) {
  TAV_TRY_ASSIGN(auto monitor, start_clipboard_monitor(app, std::move(database_path),
                                                       registry.get<ClipboardControl>()->enabled));
  registry.register_value(std::move(monitor));
  return {};
}

}  // namespace tavrenlok::clipboard
