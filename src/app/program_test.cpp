// Runs the real program under the test's X display (the test command wraps
// ctest in xvfb-run) with its start-up check on, and judges what it
// reports: the five windows of the configuration, only "main" shown, the
// page loaded under the policy without a violation, the command channel in
// both directions, and the exit status. Also the fatal stop without a
// display.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "config/app_context.h"
#include "support/host_process.h"

namespace tavrenlok {
namespace {

using json::Json;
using testing::TempDir;

struct Finished {
  int status = -1;
  std::vector<std::string> lines;  // standard output
  std::string errors;              // standard error
  bool timed_out = false;
};

// Runs `binary` with the current environment changed by `set` and `unset`;
// kills it when it outlives `limit` (a hang is a failure, not a timing).
Finished run_binary(const std::string& binary, const std::map<std::string, std::string>& set,
                    const std::vector<std::string>& unset, std::chrono::seconds limit) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    for (const auto& name : unset) ::unsetenv(name.c_str());
    for (const auto& [k, v] : set) ::setenv(k.c_str(), v.c_str(), 1);
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Finished f;
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      f.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int r = ::poll(fds, 2, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? out : f.errors).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    f.lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return f;
}

std::map<std::string, std::string> private_environment(const std::string& home) {
  // WebKit and the program write under these; nothing of the user's.
  for (const char* d : {"/data", "/cache", "/config", "/runtime"})
    ::mkdir((home + d).c_str(), 0700);
  std::map<std::string, std::string> env{{"HOME", home},
          {"XDG_DATA_HOME", home + "/data"},
          {"XDG_CACHE_HOME", home + "/cache"},
          {"XDG_CONFIG_HOME", home + "/config"},
          {"XDG_RUNTIME_DIR", home + "/runtime"},
          {"NO_AT_BRIDGE", "1"},
          // GTK and WebKit keep caches for the process's life.
          {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
  // Without a session bus GLib would start one for the X display, which
  // outlives the test; the test command provides one.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + home + "/runtime/no-bus";
  return env;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";
  }
};

// The report of the start-up check: check name to its value; "call" lines
// (one per call that reached the host) collected in order.
struct Report {
  std::map<std::string, Json> checks;
  std::vector<Json> calls;
  std::string end;
};

Report read_report(const Finished& f) {
  Report r;
  for (const std::string& line : f.lines) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) continue;
    if (v->contains("self_test")) r.end = (*v)["self_test"].get<std::string>();
    if (!v->contains("check")) continue;
    std::string check = (*v)["check"];
    if (check == "call")
      r.calls.push_back((*v)["value"]);
    else
      r.checks[check] = (*v)["value"];
  }
  return r;
}

TEST_F(ProgramTest, StartsWithTheFiveWindowsAndCarriesCommandsAndEvents) {
  TempDir home;
  auto env = private_environment(home.path());
  env["TAVRENLOK_SELF_TEST"] = "1";
  Finished f = run_binary(TAVRENLOK_APP_PATH, env, {"TAVRENLOK_API_BASE"}, std::chrono::seconds(300));
  ASSERT_FALSE(f.timed_out) << f.errors;
  Report r = read_report(f);
  ASSERT_EQ(r.end, "done") << f.errors;
  EXPECT_EQ(f.status, 0) << f.errors;

  // The windows in creation order, with the titles and sizes of the
  // definitions, and only "main" shown.
  Json expected_windows = Json::parse(R"([
    {"label":"main","title":"Tavrenlok","width":1040,"height":700,"visible":true},
    {"label":"launcher","title":"Tavrenlok","width":880,"height":540,"visible":false},
    {"label":"menubar","title":"Tavrenlok","width":420,"height":560,"visible":false},
    {"label":"composer-note","title":"New Note","width":520,"height":540,"visible":false},
    {"label":"composer-task","title":"New Task","width":800,"height":400,"visible":false}
  ])");
  EXPECT_EQ(r.checks["windows"], expected_windows);

  // Every page learned its own window's label before its scripts ran, and
  // rendered into #root (its module scripts loaded under the policy).
  for (const char* label : {"main", "launcher", "menubar", "composer-note", "composer-task"}) {
    SCOPED_TRACE(label);
    const Json& page = r.checks["pages"][label];
    EXPECT_EQ(page["label"], label);
    EXPECT_EQ(page["root"], true);
  }
  EXPECT_THAT(r.checks["pages"]["composer-note"]["classes"].get<std::string>(),
              ::testing::HasSubstr("composer-note-window"));

  // The page's own probe: an unknown command comes back as its error text.
  EXPECT_EQ(r.checks["probe"], Json::parse(R"({"state":"error","text":"Command nope not found"})"));

  // Calls made from the page: an answer, a raw call, an unknown command.
  EXPECT_EQ(r.checks["calls"], Json::parse(R"({
    "take_pending_app_route": {"ok": null},
    "upload_file_to_storage": {"err": "Upload URL must be a secure HTTPS URL"},
    "nope": {"err": "Command nope not found"}
  })"));
  // The raw call reached the host with its bytes and both headers intact.
  bool saw_upload = false;
  for (const Json& call : r.calls) {
    if (call["command"] != "upload_file_to_storage") continue;
    saw_upload = true;
    EXPECT_EQ(call["raw"], true);
    EXPECT_EQ(call["window"], "main");
    EXPECT_EQ(call["bytes"], Json::parse("[0,1,2,127,128,255]"));
    EXPECT_EQ(call["headers"], Json::parse(R"({
      "x-tavrenlok-content-type": "image/png",
      "x-tavrenlok-upload-url": "http://uploads.invalid/object?part=1"})"));
  }
  EXPECT_TRUE(saw_upload);

  // No policy violation while the page loaded and ran.
  EXPECT_EQ(r.checks["violations"], Json::array());

  // Events: the one sent to every window and the one sent to "main" arrive
  // in order; the one sent to "launcher" does not reach "main".
  EXPECT_EQ(r.checks["events"], Json::parse(R"([
    "app-route-pending {\"to\":\"main\"}",
    "app-route-pending {\"to\":\"every window\"}"
  ])"));

  // The policy is in force: an inline script is refused and reported.
  const Json& control = r.checks["policy_control"];
  EXPECT_EQ(control["inline_ran"], false);
  ASSERT_TRUE(control["violations"].is_array());
  ASSERT_FALSE(control["violations"].empty());
  EXPECT_THAT(control["violations"][0]["directive"].get<std::string>(), ::testing::StartsWith("script-src"));

  // A burst of calls is answered once each; calls still in flight when the
  // page reloads are answered into nothing (never into freed state) and the
  // reloaded page is answered again.
  EXPECT_EQ(r.checks["burst"], Json::parse(R"({"ok":300})"));
  EXPECT_EQ(r.checks["after_reload"], Json::parse(R"({"answered":"null"})"));
  EXPECT_THAT(f.errors, ::testing::Not(::testing::HasSubstr("CRITICAL")));
  EXPECT_THAT(f.errors, ::testing::Not(::testing::HasSubstr("assertion")));

  // The setup step made the history database in the private data folder.
  const std::string folder =
      home.path() + "/data/" + config::generate_app_context().identity.identifier;
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/tavrenlok-v3.sqlite3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ProgramWithoutDisplay, StopsWithTheBuildFailure) {
  TempDir home;
  auto env = private_environment(home.path());
  Finished f = run_binary(TAVRENLOK_APP_PATH, env, {"DISPLAY", "WAYLAND_DISPLAY"},
                          std::chrono::seconds(120));
  ASSERT_FALSE(f.timed_out);
  EXPECT_EQ(f.status, 1);
  EXPECT_THAT(f.errors, ::testing::HasSubstr("failed to build Tavrenlok: cannot open the display"));
}

}  // namespace
}  // namespace tavrenlok
