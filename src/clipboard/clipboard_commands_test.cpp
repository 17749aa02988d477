/*
 * Checks the clipboard commands against the shared history-database fixture. The helper here
 * inserts rows directly with rising timestamps and reduces each search reply to its contents in
 * reply order. The cases cover listing order and limit clamping, word-prefix search with query
 * syntax treated as plain words, copying back through the fake platform clipboard, commands on ids
 * without a row, pinning, deleting and clearing, the stats reply and tracking flag, a poisoned
 * connection, and a content column of the wrong type.
 */
#include "clipboard/clipboard_commands.h"

#include <gtest/gtest.h>

#include "clipboard/clipboard_item.h"
#include "clipboard/test_support.h"
#include "common/json.h"

namespace tavrenlok::clipboard {
namespace {

using platform::ClipboardText;

// clock_ starts at 1000, so the first add without `at` stores created_at 1001.
class ClipboardCommandsTest : public testing::HistoryDatabaseTest {
 protected:
  // Adds a row; later calls get later times unless `at` is given.
  int64_t add(const std::string& content, bool pinned = false, int64_t at = 0) {
    // `at` set to 0 means "use the clock", so a row cannot be given created_at 0 through this
    // helper.
    auto conn = connect();
    auto st = conn.prepare(
        "INSERT INTO clipboard_items(content, content_hash, created_at, pinned) "
        "VALUES (?1, ?2, ?3, ?4) RETURNING id");
    EXPECT_TRUE(st);
    st->bind(1, content).bind(2, content_hash(content)).bind(3, at ? at : ++clock_)
        .bind(4, int64_t{pinned});
    auto has = st->step();
    EXPECT_TRUE(has && *has);
    // RETURNING id yields the new row's id for the test to use.
    return st->column_int(0);
  }

  // A failed search records the failure and returns an empty list, so the comparison that follows
  // also fails.
  std::vector<std::string> contents(const std::string& query, uint32_t limit = 50) {
    auto r = search_clipboard(*db_, query, limit);
    EXPECT_TRUE(r) << r.error().text();
    std::vector<std::string> out;
    if (!r) return out;
    json::Json list = *json::parse(r->text);
    for (const auto& item : list) out.push_back(item.at("content"));
    return out;
  }

  // The whole table, to show that a command changed nothing.
  std::string dump() {
    auto conn = connect();
    auto st = conn.prepare(
        "SELECT group_concat(id || ':' || content || ':' || created_at || ':' || copy_count || ':' "
        "|| pinned, '|') FROM (SELECT * FROM clipboard_items ORDER BY id)");
    auto has = st->step();
    EXPECT_TRUE(has && *has);
    return st->column_text(0);
  }

  int64_t clock_ = 1000;
};

// The pinned row is the oldest (1001) yet still leads; the rest follow newest first.
TEST_F(ClipboardCommandsTest, ListsPinnedFirstThenNewest) {
  add("old pinned note", true);
  add("first");
  add("second");
  add("third");
  const std::vector<std::string> newest = {"old pinned note", "third", "second", "first"};
  // A blank query, or one without any letter or digit, lists.
  for (const char* q : {"", "   ", "\t\n", "!!! -- ***", "\"", "\u00a0\u3000"})
    EXPECT_EQ(contents(q), newest) << '"' << q << '"';

  auto r = search_clipboard(*db_, "", 50);
  ASSERT_TRUE(r);
  // Expects id 1, created_at 1001 and copy_count 1 for a directly inserted row.
  EXPECT_EQ(json::parse(r->text)->at(0).dump(),
            json::parse(serialize_clipboard_item(
                            ClipboardItem{1, "old pinned note", 1001, 1, true}).text)->dump());
  // rfind with position 0 is a starts-with check on the raw text, which pins the key order and the
  // formatting as well.
  EXPECT_EQ(r->text.rfind("[{\"id\":1,\"content\":\"old pinned note\",\"created_at\":1001,"
                          "\"copy_count\":1,\"pinned\":true},",
                          0),
            0u);
}

TEST_F(ClipboardCommandsTest, LimitIsClampedToOneAndTwoHundred) {
  // 230 rows exceed the 200 cap, so the clamp can be observed.
  for (int i = 0; i < 230; ++i) add("entry " + std::to_string(i));
  EXPECT_EQ(contents("", 0).size(), 1u);
  EXPECT_EQ(contents("entry", 0).size(), 1u);
  EXPECT_EQ(contents("", 7).size(), 7u);
  EXPECT_EQ(contents("", 200).size(), 200u);
  EXPECT_EQ(contents("", 1000).size(), 200u);
  // 4294967295 is the largest uint32_t; it still clamps to 200.
  EXPECT_EQ(contents("entry", 4294967295u).size(), 200u);
}

TEST_F(ClipboardCommandsTest, SearchesWordPrefixesSafely) {
  add("alpha beta gamma");
  add("alphabet soup");
  add("Crème brûlée recipe");
  add("日本語 テキスト");
  add("pinned beta", true);
  add("x\"y OR z");

  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // Every word must match as a prefix, and equal matches list newest first. That is why "alph"
  // gives the later "alphabet soup" first, and why "alpha OR nothing" finds nothing: OR is a plain
  // word and "nothing" matches no row.
  const Case cases[] = {
      {"alph", {"alphabet soup", "alpha beta gamma"}},
      {"alpha beta", {"alpha beta gamma"}},
      {"beta", {"pinned beta", "alpha beta gamma"}},  // pinned first
      {"creme BRULEE", {"Crème brûlée recipe"}},       // case and accents folded
      {"日本語", {"日本語 テキスト"}},
      // Operators, quotes and column filters are plain words, never syntax.
      {"alpha OR nothing", {}},
      {"\"alpha\" NEAR(beta)", {}},
      {"content:alpha", {}},
      {"alpha*)(", {"alphabet soup", "alpha beta gamma"}},
      {"OR z", {"x\"y OR z"}},
      // Punctuation inside a word joins its halves.
      {"x\"y", {}},
      {"nomatch", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(contents(c.query), c.want) << c.query;
}

TEST_F(ClipboardCommandsTest, CopyPutsTheTextBackOrFailsCleanly) {
  int64_t id = add("  spaced text  ");
  // Setting the clipboard first shows that a failed copy leaves "before" in place.
  plat_.clipboard.set(ClipboardText{"before", false});

  // id + 100 has no row.
  auto missing = copy_clipboard_item(*db_, &plat_.clipboard, id + 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Query returned no rows");
  EXPECT_EQ((*plat_.clipboard.read_text())->text, "before");

  auto ok = copy_clipboard_item(*db_, &plat_.clipboard, id);
  ASSERT_TRUE(ok) << ok.error().text();
  // Success replies with the JSON text null.
  EXPECT_EQ(ok->text, "null");
  EXPECT_EQ((*plat_.clipboard.read_text())->text, "  spaced text  ");

  // A null clipboard stands for a system without a clipboard.
  auto none = copy_clipboard_item(*db_, nullptr, id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "The selected clipboard is not supported with the current system configuration.");

  // The fake's next write fails with this text, which the command prefixes.
  plat_.clipboard.fail_next_write("no selection owner");
  auto refused = copy_clipboard_item(*db_, &plat_.clipboard, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Unknown error while interacting with the clipboard: no selection owner");
  // Copying changes no row.
  EXPECT_EQ(count("SELECT copy_count FROM clipboard_items"), 1);
}

TEST_F(ClipboardCommandsTest, IdsWithoutARowChangeNothing) {
  int64_t id = add("keep me");
  add("and me", true);
  const std::string before = dump();
  // Zero, negative and extreme ids all miss; each command still succeeds.
  for (int64_t missing : {int64_t{0}, int64_t{-1}, id + 1000, INT64_MAX, INT64_MIN}) {
    auto d = delete_clipboard_item(*db_, missing);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "null");
    ASSERT_TRUE(set_clipboard_pinned(*db_, missing, true));
    ASSERT_TRUE(set_clipboard_pinned(*db_, missing, false));
  }
  EXPECT_EQ(dump(), before);
}

TEST_F(ClipboardCommandsTest, PinUnpinDeleteAndClear) {
  int64_t a = add("apple");
  add("banana");
  ASSERT_TRUE(set_clipboard_pinned(*db_, a, true));
  // Pinning moves the older "apple" ahead of "banana"; unpinning restores the newest-first order.
  EXPECT_EQ(contents(""), (std::vector<std::string>{"apple", "banana"}));
  ASSERT_TRUE(set_clipboard_pinned(*db_, a, false));
  EXPECT_EQ(contents(""), (std::vector<std::string>{"banana", "apple"}));

  ASSERT_TRUE(delete_clipboard_item(*db_, a));
  EXPECT_EQ(contents("apple"), std::vector<std::string>{});
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 1);

  int64_t c = add("cherry");
  ASSERT_TRUE(set_clipboard_pinned(*db_, c, true));
  auto cleared = clear_clipboard_history(*db_);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->text, "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 0);
  EXPECT_EQ(contents("cherry"), std::vector<std::string>{});
  // The full-text table is still consistent with its content table.
  exec("INSERT INTO clipboard_fts(clipboard_fts, rank) VALUES('integrity-check', 1)");
}

TEST_F(ClipboardCommandsTest, StatsAndTheTrackingSwitch) {
  // A fresh control reports tracking as enabled, as the first stats reply shows.
  ClipboardControl control;
  add("one");
  add("two");
  // A bookmark row is inserted directly so that bookmark_count is 1.
  exec("INSERT INTO bookmarks(id, title, url, folder, source, imported_at) "
       "VALUES ('b1', 't', 'https://e.test/', '', 'Chrome · Default', 1)");
  auto stats = get_stats(*db_, control);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->text, R"({"clipboard_count":2,"bookmark_count":1,"clipboard_enabled":true})");

  auto off = set_clipboard_enabled(control, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->text, "null");
  EXPECT_FALSE(control.enabled->load());
  ASSERT_TRUE(clear_clipboard_history(*db_));
  EXPECT_EQ(get_stats(*db_, control)->text,
            R"({"clipboard_count":0,"bookmark_count":1,"clipboard_enabled":false})");
  ASSERT_TRUE(set_clipboard_enabled(control, true));
  EXPECT_TRUE(control.enabled->load());
}

TEST_F(ClipboardCommandsTest, APoisonedConnectionRefusesEveryCommand) {
  int64_t id = add("x");
  {
    // The guard lives in an inner scope, so the lock is released before the commands try to take
    // it.
    auto g = db_->connection.lock();
    ASSERT_TRUE(g);
    g->poison();
  }
  ClipboardControl control;
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(search_clipboard(*db_, "", 5).error().text(), poisoned);
  EXPECT_EQ(copy_clipboard_item(*db_, &plat_.clipboard, id).error().text(), poisoned);
  EXPECT_EQ(delete_clipboard_item(*db_, id).error().text(), poisoned);
  EXPECT_EQ(clear_clipboard_history(*db_).error().text(), poisoned);
  EXPECT_EQ(set_clipboard_pinned(*db_, id, true).error().text(), poisoned);
  EXPECT_EQ(get_stats(*db_, control).error().text(), poisoned);
  EXPECT_TRUE(set_clipboard_enabled(control, false));  // needs no lock
  // The row survives, so no command reached the database.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 1);
}

TEST_F(ClipboardCommandsTest, ARowOfAnotherTypeIsTheConversionError) {
  // x'41' stores content as a blob, which the text read of column 1 rejects.
  exec("INSERT INTO clipboard_items(content, content_hash, created_at) VALUES (x'41', 'h', 1)");
  auto r = search_clipboard(*db_, "", 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Invalid column type Blob at index: 1, name: content");
}

}  // namespace
}  // namespace tavrenlok::clipboard
