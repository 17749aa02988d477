// The library's read commands through the headless host on a new library.
#include <gtest/gtest.h>

#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

// A new library answers revision 0, an object of counts and no settings. Each malformed fetch,
// search or order request answers its exact error text.
TEST(LibraryCommands, AnswerOnANewLibrary) {
  TempDir home;
  HostProcess host(HEADLESS_HOST_PATH, {{"HOME", home.path()}, {"XDG_DATA_HOME", home.path() + "/data"}});
  HostAnswer manifest = host.call("get_read_manifest");
  ASSERT_TRUE(manifest.ok) << manifest.error;
  EXPECT_EQ(manifest.value["revision"], 0);
  EXPECT_TRUE(manifest.value["counts"].is_object());

  HostAnswer settings = host.call("list_user_settings");
  ASSERT_TRUE(settings.ok) << settings.error;
  EXPECT_EQ(settings.value, json::Json::array());

  // Each case pairs a command and its arguments with the whole error text expected back.
  struct Case {
    const char* cmd;
    json::Json args;
    const char* error;
  } cases[] = {
      {"fetch_objects", json::Json::object(), "command fetch_objects missing required key request"},
      {"fetch_objects", {{"request", {{"tableName", "nope"}, {"ids", json::Json::array()}}}},
       "Unsupported read object: nope"},
      // Whole requests given as arrays are wrong types like any other.
      {"fetch_objects", {{"request", {"bookmarks", {"x"}}}},
       "invalid args `request` for command `fetch_objects`: invalid type: sequence, expected struct FetchObjectsRequest"},
      {"search_library", {{"request", {"x", 5}}},
       "invalid args `request` for command `search_library`: invalid type: sequence, expected struct SearchLibraryRequest"},
      {"upsert_dashboard_order", {{"request", {"d1", {"b1"}}}},
       "invalid args `request` for command `upsert_dashboard_order`: invalid type: sequence, expected struct DashboardOrderRequest"},
      {"get_data", {{"request", {{"paginationOptions", {2, 1}}}}},
       "invalid args `request` for command `get_data`: invalid type: sequence, expected struct PaginationOptions"},
  };
  // Every case must fail, and its error must match the whole text, not just a prefix.
  for (const auto& c : cases) {
    HostAnswer a = host.call(c.cmd, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
  // An id that is not in a supported table answers an empty array, not an error.
  HostAnswer fetched = host.call(
      "fetch_objects", {{"request", {{"tableName", "bookmarks"}, {"ids", json::Json::array({"x"})}}}});
  ASSERT_TRUE(fetched.ok) << fetched.error;
  EXPECT_EQ(fetched.value, json::Json::array());
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tavrenlok::testing
