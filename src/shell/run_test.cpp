/*
 * Tests run_program against FakeHost, an AppHost on the in-memory platform. Its build adds the
 * configuration's windows, and its run calls the setup callback once, keeps the run-event callback
 * and then runs the test's loop. Inside that loop, call sends a JSON invocation from "main"
 * through the installed command handler and waits for its reply. request_exit raises ExitRequested
 * and reports whether the prevent callback fired. The cases cover a normal run ending with the
 * restart code, unknown commands, a failing configuration, a failing build, a failing setup step,
 * and the thread with the large stack that builds the configuration.
 */
#include "shell/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/memory/memory_platform.h"
#include "shell/run_events.h"
#include "support/host_process.h"

namespace tavrenlok::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

// The run step's view of a window shell, on the in-memory platform: build
// creates the windows of the configuration, run calls the setup step and
// then whatever the test's loop does.
class FakeHost : public AppHost {
 public:
  platform::memory::MemoryPlatform plat;
  std::function<void(Invocation)> handler;
  std::function<void(platform::RunEvent&)> on_run_event;
  // A default Status is success. A failure stored here makes build return it before built is set
  // or any window is added.
  Status build_result;
  bool built = false;
  int setup_runs = 0;
  // When no loop is set, run answers 0 right after the setup step succeeds.
  std::function<int(FakeHost&)> loop;

  platform::Platform platform() override { return plat.view(); }
  void set_command_handler(std::function<void(Invocation)> h) override { handler = std::move(h); }
  Status build(const config::AppContext& context) override {
    TAV_TRY_STATUS(build_result);
    built = true;
    for (const auto& w : context.windows)
      plat.windows.add_window(w.label, platform::memory::WindowState{.title = w.title, .visible = w.visible});
    return {};
  }
  Result<int> run(std::function<Status()> setup,
                  std::function<void(platform::RunEvent&)> on_event) override {
    // Counted before setup is called, so a failing setup still counts once. The failure tests
    // expect 0 because run is never reached.
    ++setup_runs;
    TAV_TRY_STATUS(setup());
    // Stored only after setup succeeds, so request_exit works only from inside the loop.
    on_run_event = std::move(on_event);
    return loop ? loop(*this) : 0;
  }

  // An exit request as the loop raises it; answers whether it was refused.
  bool request_exit(std::optional<int> code) {
    bool refused = false;
    // refused is read right after on_run_event returns, so only a prevent call made during that
    // call is seen.
    platform::RunEvent event = platform::ExitRequested{code, [&] { refused = true; }};
    on_run_event(event);
    return refused;
  }

  // A command call from the page of "main"; answers the reply.
  std::string call(const std::string& name) {
    // get waits until the reply callback sets the value. The answer is "ok " plus the reply text,
    // or "err " plus the error text, for example "ok null".
    std::promise<std::string> answer;
    auto inv = make_json_invocation(name, "{}", "main", [&](const Reply& r) {
      answer.set_value(r ? "ok " + r->text : "err " + r.error().text());
    });
    // Dereferences the invocation without a check; the test assumes make_json_invocation succeeds
    // for "{}".
    handler(std::move(*inv));
    return answer.get_future().get();
  }
};

config::AppContext small_context() {
  config::AppContext c;
  c.identity.identifier = "com.example.runtest";
  // The first test expects these definitions to add, in order, "main", "launcher", "menubar",
  // "composer-note" and "composer-task".
  c.windows = config::window_definitions();
  return c;
}

TEST(RunProgramTest, BuildsRunsSetupOnceAndEndsWithTheLoopsExitCode) {
  TempDir dir;
  FakeHost host;
  std::string answer_in_loop;
  bool refused_plain = false, refused_restart = true;
  // Order matters: a command first, then a plain exit that should be refused, then a restart exit
  // that should pass.
  host.loop = [&](FakeHost& h) {
    answer_in_loop = h.call("take_pending_app_route");
    refused_plain = h.request_exit(0);
    refused_restart = h.request_exit(kRestartExitCode);
    // The loop's value becomes run_program's result and is also handed to end_process, as checked
    // on the next lines.
    return kRestartExitCode;
  };
  std::optional<int> ended_with;
  RunOptions options;
  options.make_context = small_context;
  // The test later checks that tavrenlok-v3.sqlite3 appears in this folder.
  options.data_folder = dir.path() + "/data";
  options.end_process = [&](int code) { ended_with = code; };

  EXPECT_EQ(run_program(host, options), kRestartExitCode);
  EXPECT_EQ(ended_with, kRestartExitCode);
  EXPECT_TRUE(host.built);
  EXPECT_EQ(host.setup_runs, 1);
  EXPECT_EQ(host.plat.windows.window_labels(),
            (std::vector<std::string>{"main", "launcher", "menubar", "composer-note", "composer-task"}));
  // The command handler reaches the dispatcher, over the setup step's state.
  EXPECT_EQ(answer_in_loop, "ok null");
  EXPECT_TRUE(refused_plain);
  EXPECT_FALSE(refused_restart);
  // A refused plain exit leaves "main" hidden, as this test expects.
  EXPECT_FALSE(host.plat.windows.is_visible("main"));
  struct stat st{};
  EXPECT_EQ(::stat((dir.path() + "/data/tavrenlok-v3.sqlite3").c_str(), &st), 0);
}

TEST(RunProgramTest, UnknownCommandsAnswerNotFound) {
  TempDir dir;
  FakeHost host;
  std::string answer;
  host.loop = [&](FakeHost& h) {
    answer = h.call("nope");
    return 0;
  };
  RunOptions options;
  options.make_context = small_context;
  options.data_folder = dir.path();
  EXPECT_EQ(run_program(host, options), 0);
  // The error text names the unknown command, here "Command nope not found".
  EXPECT_EQ(answer, "err Command nope not found");
}

TEST(RunProgramTest, AFailingConfigurationExitsWith101BeforeAnythingIsBuilt) {
  FakeHost host;
  RunOptions options;
  // A throwing factory stands for a configuration that cannot be built; run_program must turn it
  // into status 101.
  options.make_context = []() -> config::AppContext { throw std::runtime_error("out of memory"); };
  bool ended = false;
  options.end_process = [&](int) { ended = true; };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program(host, options), kConfigurationFailedExitStatus);
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(kConfigurationFailedExitStatus, 101);
  EXPECT_THAT(errors, HasSubstr("failed during its creation: out of memory"));
  // Exactly one newline: the failure is reported on a single line of stderr.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  EXPECT_FALSE(host.built);
  EXPECT_EQ(host.setup_runs, 0);
  // On a configuration failure run_program returns its status without calling end_process.
  EXPECT_FALSE(ended);
}

TEST(RunProgramTest, AFailingBuildIsAFatalStop) {
  FakeHost host;
  // The build failure's text must reappear after "failed to build Tavrenlok: ".
  host.build_result = fail("cannot open the display :99");
  RunOptions options;
  options.make_context = small_context;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program(host, options), kFatalExitStatus);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("failed to build Tavrenlok: cannot open the display :99"));
  EXPECT_EQ(host.setup_runs, 0);
}

TEST(RunProgramTest, AFailingSetupStepIsAFatalStop) {
  TempDir dir;
  const std::string file = dir.path() + "/plain-file";
  std::ofstream(file) << "x";
  FakeHost host;
  bool looped = false;
  host.loop = [&](FakeHost&) {
    looped = true;
    return 0;
  };
  RunOptions options;
  options.make_context = small_context;
  options.data_folder = file + "/data";  // under a file: cannot be created
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program(host, options), kFatalExitStatus);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("Failed to setup app: "));
  EXPECT_FALSE(looped);
}

TEST(RunProgramTest, TheConfigurationIsBuiltOnAThreadWithAnEightMebibyteStack) {
  const auto caller = std::this_thread::get_id();
  size_t stack = 0;
  bool other_thread = false;
  std::function<config::AppContext()> make = [&] {
    other_thread = std::this_thread::get_id() != caller;
    pthread_attr_t attr;
    // pthread_getattr_np is a GNU extension that fills attr for the running thread, so the stack
    // size read is the factory thread's own.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return small_context();
  };
  config::AppContext out;
  std::string error;
  // On success the context is written into out and Built is answered; error is only for the
  // failing case.
  EXPECT_EQ(build_context_on_large_stack(make, out, error), ContextBuild::Built);
  EXPECT_TRUE(other_thread);
  // 8 MiB is 8 * 1024 * 1024 = 8388608 bytes; a larger stack also passes.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(out.identity.identifier, "com.example.runtest");
}

}  // namespace
}  // namespace tavrenlok::shell
