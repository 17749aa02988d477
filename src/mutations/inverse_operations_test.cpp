// Undoability, inverse lists and their round trip through apply_operations.
#include "mutations/inverse_operations.h"

#include <gtest/gtest.h>

#include <random>

#include "mutations/operations.h"
#include "mutations/test_library.h"

namespace tavrenlok::mutations {
namespace {

using fixture::j;
using fixture::seed;

TEST(InverseOperations, IsUndoableTable) {
  struct Case {
    const char* ops;
    bool skip;
    bool undoable;
  } cases[] = {
      {R"([{"kind":"patch"}])", true, false},
      {"[]", false, false},
      {"{}", false, false},
      {R"([{"kind":"mergeGuard"},{"kind":"lifecycleGuard"}])", false, false},
      {R"([{"kind":"lifecycleGuard"},{"kind":"patch"}])", false, true},
      {R"([{"kind":"setting"},{"kind":"patchEach"}])", false, true},
      {R"([{"kind":"patch"},{"kind":"create"}])", false, false},
      {R"([{"kind":"upsert"}])", false, false},
      {R"([{"kind":"delete"}])", false, false},
      {R"([{"kind":"permanentDelete"}])", false, false},
      {R"([{"kind":"patch"},5])", false, false},
      {R"([{"kind":7}])", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_undoable(j(c.ops), c.skip), c.undoable) << c.ops;
}

TEST(InverseOperations, InvertPatchRestoresWhatThePatchChanges) {
  struct Case {
    const char* patch;
    const char* current;
    const char* inverse;
  } cases[] = {
      {R"({"title":"New"})", R"({"title":"Old"})", R"({"title":"Old"})"},
      {R"({"title":"New"})", R"({})", R"({"title":null})"},
      {R"({"m":{"a":1}})", R"({"m":{"a":0,"b":2}})", R"({"m":{"a":0}})"},
      {R"({"m":{"a":1}})", R"({"m":5})", R"({"m":5})"},
      // Only the top level gives id, _id and arrayOperation a meaning.
      {R"({"_id":"x","id":"y","m":{"id":1,"_id":2,"a":1,"arrayOperation":0}})",
       R"({"m":{"a":3,"id":9}})", R"({"m":{"a":3,"id":9,"_id":null,"arrayOperation":null}})"},
      // An array operation restores its array and the patch's other members.
      {R"({"title":"T","tags":["q"],"arrayOperation":{"field":"tags","action":"add","values":["a"]}})",
       R"({"title":"Old","tags":["z"]})", R"({"title":"Old","tags":["z"]})"},
      {R"({"arrayOperation":{"field":"tags","action":"add","values":["a"]}})", R"({})",
       R"({"tags":[]})"},
      {R"("not an object")", R"({"a":1})", R"({})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(invert_patch(j(c.patch), j(c.current)), j(c.inverse)) << c.patch;
}

TEST(InverseOperations, InvertValueTable) {
  EXPECT_EQ(invert_value(j(R"("light")"), j(R"("dark")")), j(R"("light")"));
  EXPECT_EQ(invert_value(j("null"), j(R"("dark")")), j("null"));
  EXPECT_EQ(invert_value(j(R"({"x":0,"y":1})"), j(R"({"x":1})")), j(R"({"x":0})"));
  EXPECT_EQ(invert_value(j("null"), j(R"({"x":1})")), j(R"({"x":null})"));
  EXPECT_EQ(invert_value(j(R"({"x":{"p":1,"q":2}})"), j(R"({"x":{"p":5}})")),
            j(R"({"x":{"p":1}})"));
  // An object that replaced a text: the text itself restores it.
  EXPECT_EQ(invert_value(j(R"("light")"), j(R"({"x":1})")), j(R"("light")"));
  EXPECT_EQ(invert_value(j(R"({"x":"a"})"), j(R"({"x":{"p":1}})")), j(R"({"x":"a"})"));
}

// Two bookmarks, one with tags, and a "ui" setting holding {"x":0,"y":1} are seeded for the
// inverse tests.
class Inverse : public ::testing::Test {
 protected:
  void SetUp() override {
    db = fixture::open_memory_library();
    seed(db, RecordTable::Live, "bookmarks", j(R"({"_id":"a","title":"A","tags":["t"]})"));
    seed(db, RecordTable::Live, "bookmarks", j(R"({"_id":"b","title":"B"})"));
    seed(db, RecordTable::Live, "user_settings",
         j(R"({"_id":"ui","key":"ui","value":{"x":0,"y":1}})"));
  }
  sqlite::Database db;
};

TEST_F(Inverse, ReversedAndReadBeforeTheChange) {
  // Both patches target "a", and both inverses read its title as "A" because nothing is applied
  // between reads. The id 7 and "missing" leave no items, and the guard and permanentDelete add
  // nothing.
  auto inv = invert_operations(db, j(R"([
      {"kind":"setting","key":"ui","value":{"x":1}},
      {"kind":"lifecycleGuard"},
      {"kind":"patch","object":"highlights","ids":["a",7,"missing","b"],"patch":{"title":"X"}},
      {"kind":"patch","object":"highlights","ids":["a"],"patch":{"title":"Y"}},
      {"kind":"permanentDelete","changes":[]}])"));
  ASSERT_TRUE(inv.has_value()) << inv.error().text();
  EXPECT_EQ(*inv, j(R"([
      {"kind":"patchEach","object":"highlights","items":[{"id":"a","patch":{"title":"A"}}]},
      {"kind":"patchEach","object":"highlights","items":[{"id":"a","patch":{"title":"A"}},{"id":"b","patch":{"title":"B"}}]},
      {"kind":"setting","key":"ui","value":{"x":0}}])"));
  // The setting, last in the inverse list, serializes with its members in key order.
  EXPECT_EQ(operations_to_text((*inv)[2]), R"({"key":"ui","kind":"setting","value":{"x":0}})");
}

TEST_F(Inverse, ErrorTexts) {
  struct Case {
    const char* ops;
    const char* error;
  } cases[] = {
      {"{}", "Operations must be an array"},
      {R"([{"kind":"setting"}])", "Setting key is required"},
      {R"([{"kind":"patch","ids":["a"],"patch":{}}])", "Object is required for patch"},
      {R"([{"object":"tags"},{"kind":"x"}])", "Object is required for x"},
      {R"([{"kind":"patch","object":"nope","ids":[]}])", "Unsupported mutation object: nope"},
      {R"([{"kind":"patchEach","object":"tags","items":[{"patch":{}}]}])",
       "patchEach item id is required"},
  };
  for (const Case& c : cases) EXPECT_EQ(invert_operations(db, j(c.ops)).error().text(), c.error);
  // All records absent: still one (empty) patchEach.
  EXPECT_EQ(invert_operations(db, j(R"([{"kind":"patch","object":"tags","ids":["q"],"patch":{}}])"))
                .value(),
            j(R"([{"items":[],"kind":"patchEach","object":"tags"}])"));
}

// `after` equals `original`, except that members `original` lacks (at any
// depth) may be present as null, or as an empty array.
bool restored(const json::Json& after, const json::Json& original) {
  // Objects are compared member by member in both directions. Any other pair of values must be
  // exactly equal.
  if (!after.is_object() || !original.is_object()) return json_equal(after, original);
  for (auto it = original.begin(); it != original.end(); ++it) {
    auto a = after.find(it.key());
    if (a == after.end() || !restored(*a, *it)) return false;
  }
  for (auto it = after.begin(); it != after.end(); ++it) {
    // An extra member is allowed only as null, which an added member inverts to, or as [], which
    // an array operation on an absent field restores to.
    if (!original.contains(it.key()) && !it->is_null() && *it != json::Json::array()) return false;
  }
  return true;
}

// Random patches over random records: applying a change and then its
// inverse gives back every record and setting as it was, except that
// members the change added come back as null.
TEST_F(Inverse, RoundTripRestoresTheRecords) {
  // A fixed seed makes any failing round reproducible from the printed changes.
  std::mt19937 rng(20261217);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* names[] = {"a", "b", "c", "d"};
  auto value = [&](int depth, auto& self) -> json::Json {
    // Below depth 1 the generator can also return objects, and deeper it cannot. This bounds
    // nesting, and the lambda receives itself as `self` so it can recurse.
    switch (pick(depth > 1 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return pick(100);
      case 2: return std::string(names[pick(4)]) + "!";
      case 3: return json::Json::array({pick(3), "x"});
      case 4: return pick(2) == 0;
      default: {
        json::Json o = json::Json::object();
        for (int i = pick(3); i >= 0; --i) o[names[pick(4)]] = self(depth + 1, self);
        return o;
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    auto db2 = fixture::open_memory_library();
    json::Json record = value(0, value);
    // A non-object record is replaced by an empty one, and every record gets the id "r".
    if (!record.is_object()) record = json::Json::object();
    record["_id"] = "r";
    seed(db2, RecordTable::Live, "tags", record);
    json::Json ops = json::Json::array();
    for (int i = pick(3); i >= 0; --i) {
      json::Json patch = value(1, value);
      // A non-object patch is wrapped as {"m": value}, so every patch is an object.
      if (!patch.is_object()) patch = json::Json::object({{"m", patch}});
      if (pick(4) == 0) {
        // One patch in four gets an array operation on a random name. That name may also appear as
        // a plain member or hold a non-array value.
        patch["arrayOperation"] = {{"field", names[pick(4)]}, {"action", pick(2) ? "add" : "remove"},
                                   {"values", json::Json::array({pick(3), "x"})}};
      }
      ops.push_back({{"kind", pick(2) ? "patch" : "patchEach"}, {"object", "tags"}});
      if (ops.back()["kind"] == "patch") {
        ops.back()["ids"] = {"r"};
        ops.back()["patch"] = patch;
      } else {
        ops.back()["items"] = json::Json::array({{{"id", "r"}, {"patch", patch}}});
      }
    }
    // Settings: a stored value (or none) and one or two forward values.
    std::optional<json::Json> setting;
    // Half the rounds touch the setting "s", and two thirds of those seed a stored value first.
    // The rest start with no setting.
    if (pick(2)) {
      if (pick(3)) {
        setting = value(1, value);
        seed(db2, RecordTable::Live, "user_settings", {{"_id", "s"}, {"key", "s"}, {"value", *setting}});
      }
      for (int i = pick(2); i >= 0; --i) {
        // Setting operations go in at random positions among the patches, so the reversed order of
        // the inverse matters.
        ops.insert(ops.begin() + pick(static_cast<int>(ops.size()) + 1),
                   json::Json{{"kind", "setting"}, {"key", "s"}, {"value", value(1, value)}});
      }
    }
    // The inverse is computed before the forward list is applied, so it reads the records as
    // seeded.
    auto inverse = invert_operations(db2, ops);
    ASSERT_TRUE(inverse.has_value());
    ASSERT_TRUE(apply_operations(db2, RecordTable::Live, ops, false).has_value());
    ASSERT_TRUE(apply_operations(db2, RecordTable::Live, *inverse, false).has_value());
    json::Json after = *fixture::row_data(db2, RecordTable::Live, "tags", "r");
    EXPECT_TRUE(restored(after, record))
        << "changes " << ops.dump() << "\nfrom " << record.dump() << "\ngave " << after.dump();
    // The setting is checked only when its row exists after both applications.
    if (auto row = fixture::row_data(db2, RecordTable::Live, "user_settings", "s")) {
      const json::Json& v = (*row)["value"];
      // A setting that did not exist comes back as null (or an object of nulls).
      const json::Json expected = setting ? *setting : json::Json(nullptr);
      bool ok = restored(v, expected);
      // With no stored setting, an object forward value inverts to an object of nulls, which is
      // accepted as restoring nothing.
      if (expected.is_null() && v.is_object()) {
        ok = true;
        for (const auto& [k, m] : v.items()) ok = ok && m.is_null();
      }
      EXPECT_TRUE(ok) << "changes " << ops.dump() << "\nfrom " << expected.dump() << "\ngave " << v.dump();
    }
  }
}

}  // namespace
}  // namespace tavrenlok::mutations
