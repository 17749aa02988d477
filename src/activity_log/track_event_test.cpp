/*
 * Tests track_event against the in-memory library fixture, reading each stored row back column by
 * column. matches_shape checks generated ids and stamps by pattern, since their values differ from
 * run to run. The cases cover the stored record, absent optionals, blank input, a poisoned lock
 * and a refused insert, and the rules TrackEventRequest::decode keeps for its JSON input.
 */
#include "activity_log/track_event.h"

#include <gtest/gtest.h>


#include "activity_log/test_support.h"
#include "common/time.h"

namespace tavrenlok::activity_log {
namespace {

// `text` against a pattern where '9' stands for a digit, 'h' for a lower-case
// hex digit and every other character for itself.
bool matches_shape(const std::string& text, std::string_view shape) {
  // A length mismatch fails at once, so a shape also fixes the exact length: a uuid must be 36
  // characters.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (shape[i]) {
      case '9':
        if (c < '0' || c > '9') return false;
        break;
      case 'h':
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

// Decoding takes both the parsed document and its root value.
Result<TrackEventRequest> decode_request(const std::string& text) {
  auto doc = json::parse_strict(text);
  EXPECT_TRUE(doc) << text;
  return TrackEventRequest::decode(*doc, doc->value);
}

class TrackEventTest : public testing::LibraryTest {
 protected:
  struct Row {
    std::string id, data, event_type, event_id;
    std::optional<std::string> name, context;
    int64_t timestamp;
    std::string created_at, updated_at;
  };
  // Ordering by rowid returns rows in insertion order, so all[0] is the first call's row; name and
  // context are read as optional text because they may be NULL.
  std::vector<Row> rows() {
    auto g = db_->lock();
    auto st = (*g)->prepare(
        "SELECT id, data, event_type, event_id, name, context, timestamp, created_at, updated_at "
        "FROM activity_log ORDER BY rowid");
    std::vector<Row> out;
    while (*st->step())
      out.push_back(Row{st->column_text(0), st->column_text(1), st->column_text(2),
                        st->column_text(3), st->column_opt_text(4), st->column_opt_text(5),
                        st->column_int(6), st->column_text(7), st->column_text(8)});
    return out;
  }
};

TEST_F(TrackEventTest, WritesOneRowWithItsRecord) {
  // The fields are type, id, name and context: type and id come back trimmed, while name keeps its
  // spaces.
  auto r = track_event(*db_, TrackEventRequest{" \tsearch\u3000", "  cats ", "  cats ", "all"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, R"({"success":true})");

  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  const Row& row = all[0];
  // The version digit is fixed at 4; the next check requires the character at index 19 to be one
  // of 8, 9, a or b.
  EXPECT_TRUE(matches_shape(row.id, "hhhhhhhh-hhhh-4hhh-hhhh-hhhhhhhhhhhh")) << row.id;
  EXPECT_NE(std::string_view("89ab").find(row.id[19]), std::string_view::npos) << row.id;
  EXPECT_EQ(row.event_type, "search");
  EXPECT_EQ(row.event_id, "cats");
  EXPECT_EQ(row.name, "  cats ");  // name and context are kept as sent
  EXPECT_EQ(row.context, "all");
  // A millisecond UTC stamp of 24 characters, shared by created_at and updated_at.
  EXPECT_TRUE(matches_shape(row.created_at, "9999-99-99T99:99:99.999Z")) << row.created_at;
  EXPECT_EQ(row.updated_at, row.created_at);
  // The text comes from a later reading of the clock than the number.
  EXPECT_GE(*time::parse_rfc3339_millis(row.created_at), row.timestamp);

  // The data column is compared as exact text: keys in alphabetical order, no spaces, and
  // timestamp as a bare number.
  EXPECT_EQ(row.data, "{\"_id\":\"" + row.id + "\",\"context\":\"all\",\"createdAt\":\"" +
                          row.created_at + "\",\"eventId\":\"cats\",\"eventType\":\"search\","
                          "\"name\":\"  cats \",\"timestamp\":" + std::to_string(row.timestamp) +
                          ",\"updatedAt\":\"" + row.created_at + "\"}");
}

TEST_F(TrackEventTest, AbsentNameAndContextAreNullAndEveryCallAddsARow) {
  // The same type and id sent twice still gives two rows with different ids; nothing is
  // deduplicated on event_id.
  ASSERT_TRUE(track_event(*db_, TrackEventRequest{"tag_assigned", "t1", std::nullopt, std::nullopt}));
  ASSERT_TRUE(track_event(*db_, TrackEventRequest{"tag_assigned", "t1", std::nullopt, std::nullopt}));
  auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].id, all[1].id);
  for (const auto& row : all) {
    EXPECT_FALSE(row.name);
    EXPECT_FALSE(row.context);
    EXPECT_NE(row.data.find("\"context\":null"), std::string::npos);
    EXPECT_NE(row.data.find("\"name\":null"), std::string::npos);
  }
}

TEST_F(TrackEventTest, BlankTypeOrIdWritesNothing) {
  // Each case is empty or only whitespace once trimmed: ASCII blanks, a no-break and an
  // ideographic space, and the line and paragraph separators.
  const std::pair<const char*, const char*> cases[] = {
      {"", "x"}, {"search", ""}, {" \t\n", "x"}, {"search", "\u00a0\u3000"}, {"\u2028", "\u2029"}};
  for (const auto& [type, id] : cases) {
    auto r = track_event(*db_, TrackEventRequest{type, id, "n", "c"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "type and id are required");
  }
  // None of the five rejected calls wrote a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log"), 0);
}

TEST_F(TrackEventTest, FailuresAnswerTheirTextAndWriteNothing) {
  {
    // The guard is poisoned inside its own scope and released at the brace, so the next lock
    // reports the poisoned state.
    auto g = db_->lock();
    g->poison();
  }
  auto poisoned = track_event(*db_, TrackEventRequest{"search", "x", {}, {}});
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().text(), "poisoned lock: another task failed inside");

  // Calling SetUp again replaces db_ with a new in-memory database, leaving the poisoned one
  // behind.
  SetUp();  // a fresh library
  // The trigger aborts every insert with a chosen message, showing that the statement's own error
  // text is what track_event returns.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON activity_log BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
  auto refused = track_event(*db_, TrackEventRequest{"search", "x", {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "database is locked");
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log"), 0);
}

// Only a JSON object decodes: arrays fail even with the right number of items, unknown fields are
// ignored, null is allowed for the optionals, and a repeated key is refused.
TEST(TrackEventRequestDecode, ObjectOnly) {
  struct Case {
    const char* json;
    const char* error;  // "" = accepted
  };
  const Case cases[] = {
      {R"({"type":"search","id":"x"})", ""},
      {R"({"type":"search","id":"x","name":null,"context":null,"extra":[1]})", ""},
      {R"(["search","x",null,null])", "invalid type: sequence, expected struct TrackEventRequest"},
      {R"(["search","x"])", "invalid type: sequence, expected struct TrackEventRequest"},
      {R"("search")", "invalid type: string \"search\", expected struct TrackEventRequest"},
      {R"(null)", "invalid type: null, expected struct TrackEventRequest"},
      {R"({"id":"x"})", "missing field `type`"},
      {R"({"type":"search","id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"search","id":"x","name":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"type":"a","type":"b","id":"x"})", "duplicate field `type`"},
  };
  for (const auto& c : cases) {
    auto r = decode_request(c.json);
    // An empty expected error means the input should be accepted; an input that should fail but is
    // accepted shows up as "accepted".
    if (*c.error)
      EXPECT_EQ(r ? std::string("accepted") : r.error().text(), c.error) << c.json;
    else
      EXPECT_TRUE(r) << c.json << ": " << r.error().text();
  }
  // A JSON null decodes to an empty optional, not to a string.
  auto r = decode_request(R"({"type":"search","id":"x","name":"n","context":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "n");
  EXPECT_FALSE(r->context);
}

}  // namespace
}  // namespace tavrenlok::activity_log
