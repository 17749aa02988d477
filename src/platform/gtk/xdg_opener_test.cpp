#include "platform/gtk/xdg_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/host_process.h"

namespace tavrenlok::platform::gtk {
namespace {

using testing::TempDir;

// A stand-in opener that writes how many arguments it got, then each one
// on a line of its own.
std::string fake_opener(const std::string& dir) {
  const std::string path = dir + "/fake-opener";
  std::ofstream(path) << "#!/bin/sh\n"
                         "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \""
                      << dir << "/args.tmp\"\n"
                      << "mv \"" << dir << "/args.tmp\" \"" << dir << "/args\"\n";
  ::chmod(path.c_str(), 0700);
  return path;
}

std::string wait_for_file(const std::string& path) {
  // The opener runs detached; wait until it has written (bounded, in case
  // it never runs).
  for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(XdgOpenerTest, PassesTheAddressAsItsOnlyArgumentWithoutAShell) {
  TempDir dir;
  XdgOpener opener(fake_opener(dir.path()));
  const std::string url =
      "https://example.invalid/a b?q=\"x\"&y='z';$(touch " + dir.path() + "/pwned)`id`|cat";
  ASSERT_TRUE(opener.open_url(url));
  EXPECT_EQ(wait_for_file(dir.path() + "/args"), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pwned"));
}

TEST(XdgOpenerTest, RefusesWhatTheOpenerWouldReadAsAnOption) {
  TempDir dir;
  XdgOpener opener(fake_opener(dir.path()));
  EXPECT_FALSE(opener.open_url("--help"));
  EXPECT_FALSE(opener.open_url(""));
}

TEST(XdgOpenerTest, AMissingOpenerIsAnError) {
  XdgOpener opener("tavrenlok-no-such-opener");
  auto s = opener.open_url("https://example.invalid/");
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().text().empty());
}

}  // namespace
}  // namespace tavrenlok::platform::gtk
