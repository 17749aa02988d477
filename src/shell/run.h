// The run step: everything between the entry point and the running event
// loop. It parses the launcher shortcut, installs the command handler and
// the setup step on the window shell, builds the compiled-in configuration
// on a thread with an 8 MiB stack, builds the application from it and runs
// the event loop. Written against AppHost so that the exit paths can be
// tested without a display; the real program passes the GTK host.
// Thread-safety: run_program runs on the main thread, once.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "config/app_context.h"
#include "platform/platform.h"
#include "platform/run_event.h"
#include "shell/invocation.h"

namespace tavrenlok::shell {

// Exit status of a fatal stop before or during start-up.
inline constexpr int kFatalExitStatus = 1;
// Exit status when building the configuration fails.
inline constexpr int kConfigurationFailedExitStatus = 101;

// The desktop window shell as the run step drives it.
class AppHost {
 public:
  virtual ~AppHost() = default;

  // The platform services of this host; valid for the host's life.
  virtual platform::Platform platform() = 0;

  // Receives every call of a named command from a page, on any thread.
  virtual void set_command_handler(std::function<void(Invocation)> handler) = 0;

  // Creates what the configuration describes: the windows (hidden but
  // those visible at start) and the asset protocol they load from.
  virtual Status build(const config::AppContext& context) = 0;

  // Runs the event loop on the calling thread. `setup` runs once on that
  // thread when the loop is ready; when it fails the loop ends at once and
  // its error is the answer. `on_run_event` receives every run event.
  // Answers the loop's exit code.
  virtual Result<int> run(std::function<Status()> setup,
                          std::function<void(platform::RunEvent&)> on_run_event) = 0;
};

struct RunOptions {
  std::function<config::AppContext()> make_context = config::generate_app_context;
  // Overrides the data folder (tests); empty: the user's data folder joined
  // with the configuration's identifier.
  std::string data_folder;
  // Called with the loop's exit code when the loop has ended, before
  // anything is torn down. The real program ends the process here (or
  // starts itself again after a restart) without waiting for the
  // background threads; tests leave it empty and get the code returned.
  std::function<void(int)> end_process;
};

// Start-up from the entry point to the end of the event loop: the launcher
// shortcut's check, the command handler, the configuration, the windows,
// the loop with the setup step and the dispatcher. Answers the process exit status: the loop's
// exit code, kFatalExitStatus after a fatal stop (its message is on
// standard error) or kConfigurationFailedExitStatus.
int run_program(AppHost& host, const RunOptions& options = {});

// How building the configuration on its own thread ended.
enum class ContextBuild { Built, ThreadFailed, BuildFailed };

// Runs `make` on a new thread with an 8 MiB stack and waits for it. On
// BuildFailed, `error` holds what went wrong.
ContextBuild build_context_on_large_stack(const std::function<config::AppContext()>& make,
                                          config::AppContext& out, std::string& error);

// Writes `message` to standard error as one line.
void report_fatal(const std::string& message);

// A fatal stop: report_fatal, then the process ends with kFatalExitStatus
// at once (no destructors, background threads included).
[[noreturn]] void fatal_stop(const std::string& message);

}  // namespace tavrenlok::shell
