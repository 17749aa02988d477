#include "clipboard/clipboard_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "clipboard/test_support.h"
#include "common/json.h"

namespace tavrenlok::clipboard {
namespace {

using platform::ClipboardText;

class RecorderTest : public testing::HistoryDatabaseTest {
 protected:
  void SetUp() override {
    HistoryDatabaseTest::SetUp();
    recorder_ = std::make_unique<ClipboardRecorder>(connect(), &plat_.windows);
  }

  PollOutcome copy(std::string text, bool secret = false) {
    plat_.clipboard.set(ClipboardText{std::move(text), secret});
    return recorder_->poll(plat_.clipboard);
  }

  ClipboardItem row_for(const std::string& text) {
    auto conn = connect();
    auto st = conn.prepare(
        "SELECT id, content, created_at, copy_count, pinned FROM clipboard_items WHERE content = ?1");
    EXPECT_TRUE(st);
    st->bind(1, text);
    auto has = st->step();
    EXPECT_TRUE(has && *has) << text;
    auto item = clipboard_item_from_row(*st);
    EXPECT_TRUE(item);
    return item.value_or(ClipboardItem{});
  }

  std::unique_ptr<ClipboardRecorder> recorder_;
};

TEST_F(RecorderTest, RecordsNewTextsAndRepeatsWithTheirEvents) {
  EXPECT_EQ(copy("alpha"), PollOutcome::Recorded);
  // The same text still on the clipboard is recognised by its hash alone.
  EXPECT_EQ(recorder_->poll(plat_.clipboard), PollOutcome::Unchanged);
  EXPECT_EQ(copy("beta"), PollOutcome::Recorded);
  ClipboardItem first = row_for("alpha");
  EXPECT_EQ(copy("alpha"), PollOutcome::Recorded);

  ClipboardItem again = row_for("alpha");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.copy_count, 2);
  EXPECT_GE(again.created_at, first.created_at);
  EXPECT_FALSE(again.pinned);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 2);

  auto events = plat_.windows.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) {
    EXPECT_EQ(e.event, "clipboard-updated");
    EXPECT_EQ(e.target, "");  // every window
  }
  // The event carries the row as the write left it, keys in declared order.
  EXPECT_EQ(events[2].payload, serialize_clipboard_item(again).text);
  EXPECT_EQ(events[2].payload.rfind("{\"id\":", 0), 0u);
  EXPECT_NE(events[2].payload.find("\"copy_count\":2,\"pinned\":false}"), std::string::npos);
  EXPECT_EQ(recorder_->store_counter(), 3u);
}

TEST_F(RecorderTest, NothingReadableIsNeverRecorded) {
  struct Case {
    const char* name;
    std::optional<ClipboardText> contents;
    PollOutcome want;
  };
  const Case cases[] = {
      {"no text at all", std::nullopt, PollOutcome::NoText},
      {"marked secret by a password manager", ClipboardText{"hunter2", true}, PollOutcome::NoText},
      {"empty", ClipboardText{"", false}, PollOutcome::Ignored},
      {"ASCII white space", ClipboardText{" \t\r\n\v\f", false}, PollOutcome::Ignored},
      {"Unicode white space", ClipboardText{"\u00a0\u2003\u3000\u2029\u0085", false},
       PollOutcome::Ignored},
      {"one byte over the cap", ClipboardText{std::string(kMaxRecordedBytes + 1, 'x'), false},
       PollOutcome::Ignored},
  };
  for (const auto& c : cases) {
    plat_.clipboard.set(c.contents);
    EXPECT_EQ(recorder_->poll(plat_.clipboard), c.want) << c.name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 0);
  EXPECT_TRUE(plat_.windows.events().empty());

  // Exactly at the cap is recorded, as is a text whose only difference from
  // another is its surrounding spaces.
  EXPECT_EQ(copy(std::string(kMaxRecordedBytes, 'y')), PollOutcome::Recorded);
  EXPECT_EQ(copy("word"), PollOutcome::Recorded);
  EXPECT_EQ(copy("  word  "), PollOutcome::Recorded);
  EXPECT_EQ(row_for("  word  ").content, "  word  ");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 3);
}

TEST_F(RecorderTest, SkippedTextsDoNotBecomeTheLastText) {
  ASSERT_EQ(copy("alpha"), PollOutcome::Recorded);
  EXPECT_EQ(copy("   "), PollOutcome::Ignored);
  EXPECT_EQ(copy(std::string(kMaxRecordedBytes + 1, 'z')), PollOutcome::Ignored);
  EXPECT_EQ(copy("secret", true), PollOutcome::NoText);
  EXPECT_EQ(copy("alpha"), PollOutcome::Unchanged);
  EXPECT_EQ(row_for("alpha").copy_count, 1);
}

TEST_F(RecorderTest, TextAlreadyStoredAtStartCountsAsARepeat) {
  exec("INSERT INTO clipboard_items(content, content_hash, created_at, pinned) VALUES ('kept', '" +
       content_hash("kept") + "', 5, 1)");
  EXPECT_EQ(copy("kept"), PollOutcome::Recorded);
  ClipboardItem item = row_for("kept");
  EXPECT_EQ(item.copy_count, 2);
  EXPECT_TRUE(item.pinned);  // the monitor never changes a pin
  EXPECT_GT(item.created_at, 5);
}

TEST_F(RecorderTest, AFailedWriteIsTriedAgainAndNotCounted) {
  ASSERT_TRUE(recorder_->database().exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON clipboard_items "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  EXPECT_EQ(copy("alpha"), PollOutcome::WriteFailed);
  EXPECT_EQ(recorder_->poll(plat_.clipboard), PollOutcome::WriteFailed);
  EXPECT_EQ(recorder_->store_counter(), 0u);
  EXPECT_TRUE(plat_.windows.events().empty());

  // Once the database accepts writes again the same clipboard text is
  // recorded: a failed write does not mark it as seen.
  ASSERT_TRUE(recorder_->database().exec("DROP TRIGGER temp.refuse"));
  EXPECT_EQ(recorder_->poll(plat_.clipboard), PollOutcome::Recorded);
  EXPECT_EQ(row_for("alpha").copy_count, 1);
  EXPECT_EQ(recorder_->store_counter(), 1u);
}

TEST_F(RecorderTest, ACommitThatFailsAfterTheRowCameBackIsAFailedWrite) {
  // The upsert hands its row back before the statement commits; a commit
  // refused at the end must not leave the text taken as recorded.
  sqlite3* handle = recorder_->database().handle();
  sqlite3_commit_hook(handle, [](void*) { return 1; }, nullptr);
  EXPECT_EQ(copy("alpha"), PollOutcome::WriteFailed);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 0);
  EXPECT_EQ(recorder_->store_counter(), 0u);
  EXPECT_TRUE(plat_.windows.events().empty());

  sqlite3_commit_hook(handle, nullptr, nullptr);
  EXPECT_EQ(recorder_->poll(plat_.clipboard), PollOutcome::Recorded);
  EXPECT_EQ(row_for("alpha").copy_count, 1);
  EXPECT_EQ(plat_.windows.events().size(), 1u);
}

TEST_F(RecorderTest, EveryHundredthWriteKeepsPinnedAndTheNewestRest) {
  // 5,100 old unpinned rows and 3 old pinned ones.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5103) "
      "INSERT INTO clipboard_items(content, content_hash, created_at, pinned) "
      "SELECT 'old ' || i, 'hash ' || i, i, CASE WHEN i <= 3 THEN 1 ELSE 0 END FROM n");
  for (int i = 1; i <= 99; ++i) ASSERT_EQ(copy("new " + std::to_string(i)), PollOutcome::Recorded);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 5103 + 99);

  ASSERT_EQ(copy("new 100"), PollOutcome::Recorded);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE pinned = 1"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE pinned = 0"), 4997);
  // What went is the oldest unpinned rows; every new one stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE content LIKE 'new %'"), 100);
  EXPECT_EQ(count("SELECT MIN(created_at) FROM clipboard_items WHERE pinned = 0"), 5103 - 4897 + 1);
  // The full-text table followed the deletions.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_fts WHERE clipboard_fts MATCH 'old'"), 4897 + 3);
}

TEST(ClipboardPrune, PinnedRowsBeyondTheBoundAllStay) {
  auto conn = sqlite::Database::open(":memory:");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(apply_local_schema(*conn));
  ASSERT_TRUE(conn->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) "
      "INSERT INTO clipboard_items(content, content_hash, created_at, pinned) "
      "SELECT 'x' || i, 'h' || i, i, CASE WHEN i <= 6 THEN 1 ELSE 0 END FROM n"));
  ASSERT_TRUE(prune_clipboard_history(*conn, 4));
  EXPECT_EQ(*sqlite::query_int(*conn, "SELECT COUNT(*) FROM clipboard_items"), 6);
  EXPECT_EQ(*sqlite::query_int(*conn, "SELECT COUNT(*) FROM clipboard_items WHERE pinned = 0"), 0);
}

// The thread itself: waits for events through the in-memory window shell.
class MonitorThreadTest : public testing::HistoryDatabaseTest {
 protected:
  void SetUp() override {
    HistoryDatabaseTest::SetUp();
    plat_.windows.set_event_sink([this](const platform::memory::EmittedEvent& e) {
      std::lock_guard lk(mu_);
      payloads_.push_back(e.payload);
      cv_.notify_all();
    });
  }

  // The content of the next recorded text.
  std::string next_recorded() {
    std::unique_lock lk(mu_);
    // Generous: the wait ends as soon as the event arrives.
    if (!cv_.wait_for(lk, std::chrono::seconds(30), [this] { return payloads_.size() > seen_; }))
      return "<no event>";
    return json::parse(payloads_[seen_++])->at("content").get<std::string>();
  }

  static constexpr MonitorTiming kFast{std::chrono::milliseconds(5), std::chrono::milliseconds(5)};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> payloads_;
  size_t seen_ = 0;
};

TEST_F(MonitorThreadTest, RecordsWhatIsCopiedAndFollowsTheTrackingFlag) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  plat_.clipboard.set(ClipboardText{"copied while off", false});
  auto monitor = start_clipboard_monitor(plat_.view(), path_, flag, kFast);
  ASSERT_TRUE(monitor) << monitor.error().text();

  // Tracking is off: nothing is read, so the text replaced meanwhile is
  // never seen; turning it on records what is on the clipboard then.
  plat_.clipboard.set(ClipboardText{"on the clipboard when turned on", false});
  flag->store(true);
  EXPECT_EQ(next_recorded(), "on the clipboard when turned on");

  plat_.clipboard.set(ClipboardText{"second", false});
  EXPECT_EQ(next_recorded(), "second");

  (*monitor)->stop();
  monitor->reset();  // joins
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE content = 'copied while off'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 2);
}

TEST_F(MonitorThreadTest, PrunesOnceAtStart) {
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5020) "
      "INSERT INTO clipboard_items(content, content_hash, created_at) "
      "SELECT 'old ' || i, 'hash ' || i, i FROM n");
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto monitor = start_clipboard_monitor(plat_.view(), path_, flag, kFast);
  ASSERT_TRUE(monitor);
  // The prune comes before the first poll, so once the first text is
  // recorded the table was bounded.
  plat_.clipboard.set(ClipboardText{"fresh", false});
  EXPECT_EQ(next_recorded(), "fresh");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 5001);
  EXPECT_EQ(count("SELECT MIN(created_at) FROM clipboard_items WHERE content LIKE 'old %'"), 21);
}

TEST_F(MonitorThreadTest, EndsQuietlyWithoutADatabaseOrAClipboard) {
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto no_db = start_clipboard_monitor(plat_.view(), (dir_ / "missing" / "x.sqlite3").string(),
                                       flag, kFast);
  ASSERT_TRUE(no_db);
  platform::Platform without_clipboard = plat_.view();
  without_clipboard.clipboard = nullptr;
  auto no_clipboard = start_clipboard_monitor(without_clipboard, path_, flag, kFast);
  ASSERT_TRUE(no_clipboard);
  no_db->reset();
  no_clipboard->reset();
  EXPECT_TRUE(plat_.windows.events().empty());
}

// A clipboard whose read waits until released, as a read that needs a busy
// UI thread does.
class HeldClipboard : public platform::Clipboard {
 public:
  Result<std::optional<ClipboardText>> read_text() override {
    std::unique_lock lk(mu_);
    reading_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return released_; });
    reading_ = false;
    return std::optional<ClipboardText>();
  }
  Status write_text(std::string_view) override { return {}; }
  void wait_until_reading() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return reading_; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool reading() {
    std::lock_guard lk(mu_);
    return reading_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reading_ = false;
  bool released_ = false;
};

// The thread borrows the clipboard: the handle's end waits for a read in
// progress however long it takes, and never lets the thread run on alone.
TEST_F(MonitorThreadTest, StoppingWaitsForAReadInProgress) {
  auto clipboard = std::make_unique<HeldClipboard>();
  platform::Platform app = plat_.view();
  app.clipboard = clipboard.get();
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto monitor = start_clipboard_monitor(app, path_, flag, kFast);
  ASSERT_TRUE(monitor);
  clipboard->wait_until_reading();
  // Released well after the destructor began (longer than any bounded wait
  // it might have had).
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    clipboard->release();
  });
  monitor->reset();
  EXPECT_FALSE(clipboard->reading()) << "the monitor let its thread go while it was reading";
  releaser.join();
  clipboard.reset();
}

}  // namespace
}  // namespace tavrenlok::clipboard
