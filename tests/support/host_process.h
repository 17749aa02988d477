// Runs the headless host as a child process and talks JSON lines to it:
// requests go to its standard input, answers and events come back from its
// standard output. For end-to-end tests.
// Thread-safety: one test thread per HostProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/temp_dir.h"

namespace tavrenlok::testing {

struct HostAnswer {
  bool ok = false;
  json::Json value;   // the "ok" value
  std::string error;  // the "err" text
};

class HostProcess {
 public:
  // Starts `binary` with the current environment plus `env` (overriding)
  // and the arguments `args`; its standard error goes to `stderr_file`
  // when one is named (else to the test's).
  HostProcess(const std::string& binary, const std::map<std::string, std::string>& env,
              const std::vector<std::string>& args = {}, const std::string& stderr_file = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Sends one command and waits for its answer (events seen meanwhile are
  // kept for events()).
  HostAnswer call(const std::string& cmd, const json::Json& args = json::Json::object(),
                  const std::string& window = "main",
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends one call whose body is raw bytes (given in base64) with request
  // headers, as a page's file upload does, and waits for its answer.
  HostAnswer call_raw(const std::string& cmd, const std::string& base64_bytes,
                      const std::map<std::string, std::string>& headers,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Hands links to the program as a second start would, and waits until
  // they were handled.
  HostAnswer deliver_links(const std::vector<std::string>& links,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Writes a raw line.
  void send_line(const std::string& line);
  // Reads the next output line; nothing at time-out or end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // The events received so far, as {"event","payload"} objects.
  const std::vector<json::Json>& events() const { return events_; }
  // Waits for an event named `name` (already received or arriving).
  std::optional<json::Json> wait_event(const std::string& name,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for an event named `name` whose payload `match` accepts; the
  // events it passes over stay for later waits.
  std::optional<json::Json> wait_event(const std::string& name,
                                       const std::function<bool(const json::Json&)>& match,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Drops the events named `name` received so far (older than any answer
  // read after this).
  void forget_events(const std::string& name);
  // Every output line read so far, as written.
  const std::vector<std::string>& transcript() const { return transcript_; }
  // Closes its input and waits for the exit status.
  int finish();
  // Ends the host at once, as a crash would (SIGKILL), and reaps it.
  void kill();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  int next_id_ = 1;
  std::vector<json::Json> events_;
  std::vector<std::string> pending_lines_;
  std::vector<std::string> transcript_;

  HostAnswer await_answer(int id, const std::string& what, std::chrono::milliseconds timeout);
};

}  // namespace tavrenlok::testing
