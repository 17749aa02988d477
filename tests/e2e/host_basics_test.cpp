// The headless host's line protocol and start-up, driven as a process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

TEST(HeadlessHost, AnswersUnknownCommandsAndEndsCleanly) {
  TempDir home;
  HostProcess host(HEADLESS_HOST_PATH, {{"HOME", home.path()}, {"XDG_DATA_HOME", home.path() + "/data"}});
  host.send_line(R"({"id":1,"cmd":"nope","args":{}})");
  EXPECT_EQ(host.read_line(std::chrono::seconds(20)).value_or(""),
            R"({"id":1,"err":"Command nope not found"})");
  HostAnswer a = host.call("take_pending_app_route");
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  host.send_line("not json");
  auto bad = host.read_line(std::chrono::seconds(20));
  ASSERT_TRUE(bad);
  EXPECT_NE(bad->find("\"err\""), std::string::npos);
  EXPECT_EQ(host.finish(), 0);

  // The data folder and the history database are private to the user.
  struct stat st{};
  std::string folder = home.path() + "/data/" TAVRENLOK_IDENTIFIER;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/tavrenlok-v3.sqlite3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every request line is answered exactly once: a line that is not one JSON
// object, or that repeats a member, is answered with an error naming no id
// and nothing in it runs.
TEST(HeadlessHost, InvalidRequestLinesAreAnsweredOnceAndRunNothing) {
  using namespace std::string_literals;
  TempDir home;
  HostProcess host(HEADLESS_HOST_PATH, {{"HOME", home.path()}, {"XDG_DATA_HOME", home.path() + "/data"}});
  ASSERT_TRUE(host.call("get_stats").ok);
  const std::string create =
      R"({"id":2,"cmd":"mutate","args":{"request":{"object":"bookmarks","operation":"create",)"
      R"("data":{"_id":"sneaked","title":"x","objectType":"note"}}}})";
  struct Case {
    std::string line;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"get_stats"})"s + '\0' + create,
       R"x({"id":null,"err":"invalid request line: not JSON (line 1, column 27)"})x"},
      {R"({"id":1,"cmd":"get_stats"})"s + '\0' + "garbage",
       R"x({"id":null,"err":"invalid request line: not JSON (line 1, column 27)"})x"},
      {"not json", R"x({"id":null,"err":"invalid request line: not JSON (line 1, column 2)"})x"},
      {R"({"id":3,"cmd":"get_stats")", R"x({"id":null,"err":"invalid request line: not JSON (line 1, column 26)"})x"},
      {"[1,2]", R"({"id":null,"err":"invalid request line: not an object"})"},
      {R"({"id":4,"id":5,"cmd":"get_stats"})",
       R"({"id":null,"err":"invalid request line: duplicate field `id`"})"},
      {R"({"id":6,"cmd":"get_stats","cmd":"nope"})",
       R"({"id":null,"err":"invalid request line: duplicate field `cmd`"})"},
  };
  for (const Case& c : cases) {
    host.send_line(c.line);
    EXPECT_EQ(host.read_line(std::chrono::seconds(20)).value_or("(no answer)"), c.answer) << c.line;
  }
  // Nothing ran: no second answer is waiting and the record was not made.
  HostAnswer fetched = host.call("fetch_objects", {{"request", {{"tableName", "bookmarks"}, {"ids", {"sneaked"}}}}});
  ASSERT_TRUE(fetched.ok) << fetched.error;
  EXPECT_EQ(fetched.value, json::Json::array());
  EXPECT_EQ(host.finish(), 0);
}

// Folders under the data folder are made private even when they existed
// before with looser modes.
TEST(HeadlessHost, ExistingDataFoldersBecomePrivate) {
  TempDir home;
  std::string folder = home.path() + "/data/" TAVRENLOK_IDENTIFIER;
  ASSERT_EQ(::mkdir((home.path() + "/data").c_str(), 0700), 0);
  for (const std::string& f : {folder, folder + "/accounts", folder + "/accounts/local"}) {
    ASSERT_EQ(::mkdir(f.c_str(), 0755), 0) << f;
    ASSERT_EQ(::chmod(f.c_str(), 0755), 0) << f;
  }
  HostProcess host(HEADLESS_HOST_PATH, {{"HOME", home.path()}, {"XDG_DATA_HOME", home.path() + "/data"}});
  ASSERT_TRUE(host.call("get_stats").ok);
  EXPECT_EQ(host.finish(), 0);
  for (const std::string& f : {folder, folder + "/accounts", folder + "/accounts/local"}) {
    struct stat st{};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
}

}  // namespace
}  // namespace tavrenlok::testing
