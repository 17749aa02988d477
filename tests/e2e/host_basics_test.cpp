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

}  // namespace
}  // namespace tavrenlok::testing
