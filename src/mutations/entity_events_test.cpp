// Entity change events and the plan commands' reply.
#include "mutations/entity_events.h"

#include <gtest/gtest.h>

#include <cctype>

#include "mutations/test_library.h"

namespace tavrenlok::mutations {
namespace {

using fixture::j;
using fixture::seed;

// Traces every type choice. "gone" had a before-image and no row, so it is DELETED. "never" had
// std::nullopt and no row, so it is UPDATED with two nulls. "new" has a row but no before-image,
// so it is CREATED. "still" and "t" have both, so they are UPDATED even though "t" is unchanged.
// The output order is bytewise key order, so bookmarks come before tags, and within bookmarks
// "gone" < "never" < "new" < "still".
TEST(EntityEvents, TypeFollowsPresenceBeforeAndAfter) {
  auto db = fixture::open_memory_library();
  seed(db, RecordTable::Live, "bookmarks", j(R"({"_id":"still","v":2})"));
  seed(db, RecordTable::Live, "bookmarks", j(R"({"_id":"new","v":1})"));
  seed(db, RecordTable::Live, "tags", j(R"({"_id":"t"})"));
  BeforeImages before;
  before[{"bookmarks", "still"}] = j(R"({"_id":"still","v":1})");
  before[{"bookmarks", "gone"}] = j(R"({"_id":"gone"})");
  before[{"bookmarks", "never"}] = std::nullopt;
  before[{"tags", "t"}] = j(R"({"_id":"t"})");
  KeySet keys = {{"tags", "t"}, {"bookmarks", "still"}, {"bookmarks", "gone"},
                 {"bookmarks", "never"}, {"bookmarks", "new"}};
  auto events = build_entity_events(db, keys, before);
  ASSERT_TRUE(events.has_value()) << events.error().text();
  EXPECT_EQ(serialize_entity_events(*events),
            R"([{"type":"ENTITY_DELETED","payload":{"data":null,"entityId":"gone","object":"bookmarks","previousState":{"_id":"gone"}}},)"
            R"({"type":"ENTITY_UPDATED","payload":{"data":null,"entityId":"never","object":"bookmarks","previousState":null}},)"
            R"({"type":"ENTITY_CREATED","payload":{"data":{"_id":"new","v":1},"entityId":"new","object":"bookmarks","previousState":null}},)"
            R"({"type":"ENTITY_UPDATED","payload":{"data":{"_id":"still","v":2},"entityId":"still","object":"bookmarks","previousState":{"_id":"still","v":1}}},)"
            R"({"type":"ENTITY_UPDATED","payload":{"data":{"_id":"t"},"entityId":"t","object":"tags","previousState":{"_id":"t"}}}])");
  // An empty event list serializes to an empty JSON array.
  EXPECT_EQ(serialize_entity_events({}), "[]");
}

// "YYYY-MM-DDTHH:MM:SS" [".fff" | ".ffffff" | ".fffffffff"] "+00:00"
bool is_utc_offset_time(const std::string& t) {
  // 'd' marks a digit position. The 19-character template is checked one character at a time.
  const std::string form = "dddd-dd-ddTdd:dd:dd";
  // The shortest accepted text is 25 characters: the template plus the six-character "+00:00"
  // suffix.
  if (t.size() < form.size() + 6 || t.substr(t.size() - 6) != "+00:00") return false;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != form[i]) return false;
  }
  // Whatever lies between the template and the suffix. A 29-character text leaves a 4-character
  // fraction such as ".123".
  const std::string fraction = t.substr(form.size(), t.size() - 6 - form.size());
  if (fraction.empty()) return true;
  // A dot followed by 3, 6 or 9 digits, that is, milliseconds, microseconds or nanoseconds.
  if (fraction[0] != '.' || (fraction.size() != 4 && fraction.size() != 7 && fraction.size() != 10))
    return false;
  for (size_t i = 1; i < fraction.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(fraction[i]))) return false;
  }
  // The fewest digits that show the value: its last three are not all zero.
  return fraction.substr(fraction.size() - 3) != "000";
}

// "gone" has no row and is dropped. "bare" has no "value" member and gets null. "theme" keeps its
// object value. "bare" sorts before "theme", which fixes the order of the two remaining events.
TEST(EntityEvents, SettingsEventsCarryTheValueAndTime) {
  auto db = fixture::open_memory_library();
  seed(db, RecordTable::Live, "user_settings", j(R"({"_id":"theme","key":"theme","value":{"b":1}})"));
  seed(db, RecordTable::Live, "user_settings", j(R"({"_id":"bare","key":"bare"})"));
  KeySet keys = {{"user_settings", "theme"}, {"user_settings", "bare"}, {"user_settings", "gone"}};
  auto events = build_entity_events(db, keys, {});
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2u);  // a removed setting yields no event
  // The time varies: check its form, then compare the rest exactly.
  for (const EntityEvent& e : *events) {
    // The time sits two "data" levels deep: payload.data.data.updatedAt.
    const std::string t = e.payload["data"]["data"]["updatedAt"];
    EXPECT_TRUE(is_utc_offset_time(t)) << t;
  }
  std::string text = serialize_entity_events(*events);
  // Replaces each time with "T" so the rest of the text can be compared exactly. The 13 below is
  // the length of the opening `"updatedAt":"`.
  for (size_t at = text.find("\"updatedAt\":\""); at != std::string::npos;
       at = text.find("\"updatedAt\":\"", at + 1)) {
    const size_t begin = at + 13;
    // The replaced span runs from just after the opening quote up to, but not including, the
    // closing quote.
    text.replace(begin, text.find('"', begin) - begin, "T");
  }
  EXPECT_EQ(text,
            R"([{"type":"SETTINGS_UPDATE","payload":{"data":{"data":{"key":"bare","updatedAt":"T","value":null},"object":"user_settings","operation":"update"},"object":"user_settings"}},)"
            R"({"type":"SETTINGS_UPDATE","payload":{"data":{"data":{"key":"theme","updatedAt":"T","value":{"b":1}},"object":"user_settings","operation":"update"},"object":"user_settings"}}])");
}

// Optional members appear only when set, in a fixed order.
TEST(EntityEvents, MutationResultWritesPresentMembersOnly) {
  MutationCommandResult only_events;
  // A default result has every optional member empty, so only "events" is written.
  EXPECT_EQ(write_mutation_result(only_events).value().text, R"({"events":[]})");
  MutationCommandResult all;
  all.mutation_id = "m";
  // Zero is still written because the optional is engaged.
  all.affected_count = 0;
  all.removed_count = 3;
  all.has_more = false;
  // The largest uint32_t value prints in full, without sign or overflow.
  all.deleted_count = 4294967295u;
  EXPECT_EQ(write_mutation_result(all).value().text,
            R"({"mutationId":"m","events":[],"affectedCount":0,"removedCount":3,"hasMore":false,"deletedCount":4294967295})");
  // A failed result's error text comes back unchanged rather than being wrapped.
  Result<MutationCommandResult> failed = fail("Select at least one item.");
  EXPECT_EQ(write_mutation_result(failed).error().text(), "Select at least one item.");
}

}  // namespace
}  // namespace tavrenlok::mutations
