// Child-process driver of the headless host: see host_process.h.
#include "support/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tavrenlok::testing {

HostProcess::HostProcess(const std::string& binary, const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& args, const std::string& stderr_file) {
  // argv points into binary and args, which outlive the execv call, and the list ends with the
  // nullptr that execv requires.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps the raw pipe ends out of the exec'd program; the copies dup2 makes on
  // descriptors 0 and 1 lose that flag, so they survive the exec.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    if (!stderr_file.empty()) {
      int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // If the file cannot be opened, the child's standard error stays the parent's.
      if (fd >= 0) ::dup2(fd, 2);
    }
    // setenv runs after fork, so the overrides change only the child's environment, which execv
    // hands on.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execv(binary.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the copied process's atexit handlers and stdio
    // flushing, and 127 marks the failed start.
    std::fprintf(stderr, "exec %s failed: %s\n", binary.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The parent keeps the write end of the child's input and the read end of its output. Closing
  // the other two ends above lets the child see end of input once in_fd_ closes, and lets
  // read_line see end of output when the child exits.
  in_fd_ = in_pipe[1];
  // SIGPIPE is ignored for the whole test process, so a write to an exited host fails inside
  // send_line instead of ending the test.
  out_fd_ = out_pipe[0];
  ::signal(SIGPIPE, SIG_IGN);
}

HostProcess::~HostProcess() {
  // After kill() or finish(), pid_ is -1, so nothing is waited for twice.
  if (pid_ > 0) {
    finish();
  }
}

void HostProcess::send_line(const std::string& line) {
  // The newline frames the message, so a line that holds its own newline reaches the host as two
  // lines.
  std::string l = line + "\n";
  const char* p = l.data();
  size_t left = l.size();
  while (left > 0) {
    ssize_t n = ::write(in_fd_, p, left);
    // A zero or failed write, such as EPIPE once the host is gone, stops sending and leaves the
    // rest unwritten; only EINTR retries. The caller notices only through a missing answer.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::optional<std::string> HostProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // A complete buffered line is returned without polling, even with a zero timeout. Example:
    // with buffer "a\nb" this returns "a" and keeps "b".
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      transcript_.push_back(line);
      return line;
    }
    // One deadline covers every poll, so output that arrives in slow chunks cannot stretch the
    // wait past timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A remainder below one millisecond truncates to zero and ends the wait; once output is
    // closed, only lines already buffered can still be returned.
    if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
    pollfd pfd{out_fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // Time-out, or a poll error other than EINTR.
    if (r <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    // End of output or a read error closes the pipe, and text left without a newline is returned
    // once as a final line.
    if (n <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      if (!buffer_.empty()) {
        std::string line = std::move(buffer_);
        buffer_.clear();
        transcript_.push_back(line);
        return line;
      }
      return std::nullopt;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

HostAnswer HostProcess::call(const std::string& cmd, const json::Json& args,
                             const std::string& window, std::chrono::milliseconds timeout) {
  int id = next_id_++;
  json::Json req = {{"id", id}, {"cmd", cmd}, {"args", args}, {"window", window}};
  send_line(json::write_value(req));
  return await_answer(id, cmd, timeout);
}

HostAnswer HostProcess::call_raw(const std::string& cmd, const std::string& base64_bytes,
                                 const std::map<std::string, std::string>& headers,
                                 std::chrono::milliseconds timeout) {
  int id = next_id_++;
  json::Json req = {{"id", id}, {"cmd", cmd}, {"raw", base64_bytes}, {"headers", headers}};
  send_line(json::write_value(req));
  return await_answer(id, cmd, timeout);
}

HostAnswer HostProcess::deliver_links(const std::vector<std::string>& links,
                                      std::chrono::milliseconds timeout) {
  int id = next_id_++;
  send_line(json::write_value(json::Json{{"id", id}, {"deepLinks", links}}));
  return await_answer(id, "deepLinks", timeout);
}

HostAnswer HostProcess::await_answer(int id, const std::string& what,
                                     std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, read_line gets zero instead of a negative timeout, which still
    // yields complete buffered lines.
    auto line = read_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return HostAnswer{false, nullptr, "no answer from the host to " + what};
    auto v = json::parse(*line);
    // Lines that are not JSON are skipped.
    if (!v) continue;
    if (v->contains("event")) {
      events_.push_back(*v);
      continue;
    }
    // Answers with another id are dropped, as are lines with neither an event nor a matching id.
    if (v->contains("id") && (*v)["id"] == id) {
      // A present "ok" key means success, even when its value is null; otherwise the "err" text,
      // or an empty string, is the error.
      if (v->contains("ok")) return HostAnswer{true, (*v)["ok"], ""};
      return HostAnswer{false, nullptr, (*v).value("err", std::string())};
    }
  }
}

std::optional<json::Json> HostProcess::wait_event(const std::string& name,
                                                  std::chrono::milliseconds timeout) {
  // Accepts every payload.
  return wait_event(name, [](const json::Json&) { return true; }, timeout);
}

std::optional<json::Json> HostProcess::wait_event(const std::string& name,
                                                  const std::function<bool(const json::Json&)>& match,
                                                  std::chrono::milliseconds timeout) {
  auto wanted = [&](const json::Json& e) {
    // match sees the payload, or a null Json when the event has none.
    return e["event"] == name && match(e.contains("payload") ? e["payload"] : json::Json());
  };
  // Stored events are searched oldest first, and a match is removed, so each event is handed out
  // once.
  for (size_t i = 0; i < events_.size(); ++i) {
    if (wanted(events_[i])) {
      json::Json e = events_[i];
      events_.erase(events_.begin() + static_cast<long>(i));
      return e;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Unlike await_answer, a spent deadline returns before any read, so a zero timeout searches
    // only stored events.
    if (left.count() <= 0) return std::nullopt;
    auto line = read_line(left);
    if (!line) return std::nullopt;
    auto v = json::parse(*line);
    // Non-event lines, answers included, are dropped here.
    if (!v || !v->contains("event")) continue;
    if (wanted(*v)) return *v;
    // Passed-over events are kept in arrival order for later waits and for events().
    events_.push_back(*v);
  }
}

void HostProcess::forget_events(const std::string& name) {
  // Removes every stored event with this name; lines not yet read are not affected.
  std::erase_if(events_, [&](const json::Json& e) { return e["event"] == name; });
}

void HostProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so the blocking waitpid reaps the child without waiting on its
  // cooperation.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // The buffer and transcript stay, so later reads return only lines already buffered.
  if (in_fd_ >= 0) ::close(in_fd_);
  if (out_fd_ >= 0) ::close(out_fd_);
  in_fd_ = out_fd_ = -1;
}

int HostProcess::finish() {
  // Returns -1 once the host has been finished or killed.
  if (pid_ <= 0) return -1;
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  // Drain output so the child never blocks on a full pipe while exiting.
  while (read_line(std::chrono::milliseconds(15000))) {
  }
  // waitpid blocks with no time limit; the drain above ends when output closes or when no line
  // arrives within 15 seconds.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
  // Gives the exit code, or 128 plus the signal number for a host ended by a signal, so SIGKILL
  // gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tavrenlok::testing
