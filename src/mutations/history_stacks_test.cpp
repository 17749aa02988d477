// The undo and redo stacks: order, recording, forgetting and clearing.
#include "mutations/history_stacks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrenlok::mutations {
namespace {

// Entries with empty operation and inverse arrays are enough for tests that only move entries
// between stacks.
HistoryEntry entry(const std::string& id, const std::string& mutation_id) {
  return HistoryEntry{id, mutation_id, json::Json::array(), json::Json::array()};
}

// Ids in stack order, oldest first.
std::vector<std::string> ids_on(HistoryStack stack) {
  std::vector<std::string> out;
  for (const HistoryEntry& e : history_snapshot(stack)) out.push_back(e.id);
  return out;
}

// The stacks are process-wide and outlive each test, so both are emptied before and after every
// test.
class Stacks : public ::testing::Test {
 protected:
  void SetUp() override { clear_mutation_history(); }
  void TearDown() override { clear_mutation_history(); }
};

// a and b are recorded, then r is pushed onto REDO. Pushing c keeps r. Recording d clears REDO.
// The first pop returns d, leaving a, b, c.
TEST_F(Stacks, NewestEntryComesOffFirstAndRecordingEmptiesRedo) {
  EXPECT_FALSE(pop_history_entry(HistoryStack::Undo).has_value());
  record_history_entry(entry("a", "m1"));
  record_history_entry(entry("b", "m2"));
  push_redo(entry("r", "m3"));
  EXPECT_EQ(ids_on(HistoryStack::Undo), (std::vector<std::string>{"a", "b"}));
  // A recorded change leaves REDO empty; a plain push to UNDO does not.
  push_undo(entry("c", "m4"));
  EXPECT_EQ(ids_on(HistoryStack::Redo), (std::vector<std::string>{"r"}));
  record_history_entry(entry("d", "m5"));
  EXPECT_TRUE(ids_on(HistoryStack::Redo).empty());

  auto top = pop_history_entry(HistoryStack::Undo);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->id, "d");
  EXPECT_EQ(top->mutation_id, "m5");
  EXPECT_EQ(ids_on(HistoryStack::Undo), (std::vector<std::string>{"a", "b", "c"}));
}

// "nobody" matches nothing. "m" removes u1, u3 and r1 but keeps "M" and "m ", because matching is
// exact and case-sensitive.
TEST_F(Stacks, ForgettingMatchesTheMutationIdExactlyOnBothStacks) {
  push_undo(entry("u1", "m"));
  push_undo(entry("u2", "other"));
  push_undo(entry("u3", "m"));
  push_redo(entry("r1", "m"));
  push_redo(entry("r2", "M"));
  push_redo(entry("r3", "m "));

  forget_mutation_history("nobody");
  EXPECT_EQ(ids_on(HistoryStack::Undo).size(), 3u);
  EXPECT_EQ(ids_on(HistoryStack::Redo).size(), 3u);

  forget_mutation_history("m");
  EXPECT_EQ(ids_on(HistoryStack::Undo), (std::vector<std::string>{"u2"}));
  EXPECT_EQ(ids_on(HistoryStack::Redo), (std::vector<std::string>{"r2", "r3"}));
}

// After clearing, both pops find nothing.
TEST_F(Stacks, ClearingEmptiesBoth) {
  push_undo(entry("u", "m1"));
  push_redo(entry("r", "m2"));
  clear_mutation_history();
  EXPECT_FALSE(pop_history_entry(HistoryStack::Undo).has_value());
  EXPECT_FALSE(pop_history_entry(HistoryStack::Redo).has_value());
}

// 36 characters with hyphens at 8, 13, 18 and 23, lower-case hex elsewhere. Position 14 is the
// version digit '4', and position 19 is one of 8, 9, a or b.
TEST_F(Stacks, UuidTextForm) {
  auto id = new_uuid_text();
  ASSERT_TRUE(id.has_value()) << id.error().text();
  ASSERT_EQ(id->size(), 36u);
  for (size_t i = 0; i < id->size(); ++i) {
    const char c = (*id)[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(c, '-') << *id;
    } else {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
    }
  }
  EXPECT_EQ((*id)[14], '4') << *id;
  EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
  // Two calls return different ids.
  EXPECT_NE(*new_uuid_text(), *id);
}

}  // namespace
}  // namespace tavrenlok::mutations
