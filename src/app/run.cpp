// The desktop run step: see run.h.
#include "app/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/gtk_host.h"
#include "shell/run.h"
#include "shell/run_events.h"

namespace tavrenlok::app {

namespace {

// Ends the process without tearing anything down: the background threads
// keep running until the process is gone, and the databases recover from
// their journals as after any exit. A restart starts this executable again
// with the same arguments in place of this process.
[[noreturn]] void end_process(int code, const std::vector<std::string>& args) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (code == shell::kRestartExitCode) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    shell::report_fatal(std::string("restart failed: ") + std::strerror(errno));
    std::_Exit(shell::kFatalExitStatus);
  }
  std::_Exit(code);
}

}  // namespace

void run(int argc, char** argv) {
  HostOptions options;
  // A restart starts again with the same command line, --automation included.
  const std::vector<std::string> args(argv, argv + argc);
  for (const std::string& a : args) {
    if (a == "--automation")
      options.automation = true;
    else
      options.args.push_back(a);
  }
  const char* self_test = std::getenv("TAVRENLOK_SELF_TEST");
  options.self_test = self_test && std::string(self_test) == "1";
  const char* trace = std::getenv("TAVRENLOK_TRACE_EVENTS");
  options.trace_events = trace && std::string(trace) == "1";

  // The host lives until the process ends.
  auto* host = new GtkHost(std::move(options));
  shell::RunOptions run_options;
  run_options.end_process = [args](int code) { end_process(code, args); };
  int status = shell::run_program(*host, run_options);
  end_process(status, args);
}

}  // namespace tavrenlok::app
