// The headless host: the real setup step on the in-memory platform, driven
// by JSON lines. A request line {"id":N,"cmd":"name","args":{...},
// "window":"main"} is answered {"id":N,"ok":VALUE} or {"id":N,"err":"TEXT"};
// every event emitted to a page is written {"event":"name","payload":VALUE}.
// A line {"id":N,"deepLinks":["url",...]} hands the links to the program as
// a second start of the program would, and is answered {"id":N,"ok":null}
// once they were handled; the links of the launch are the host's arguments.
// A request line with "raw" (base64 text) in place of "args", and
// "headers" (an object of texts), is a call whose body is those bytes, as a
// page's file upload sends it.
// A line that is not one JSON object (a NUL byte in it, a repeated member)
// is answered once with {"id":null,"err":"invalid request line: ..."} and
// nothing of it runs.
// End of input waits for the calls in flight, then ends the host.
// Thread-safety: output lines are written whole under one lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <istream>
#include <mutex>
#include <string>
#include <vector>

namespace tavrenlok::host {

struct HostOptions {
  std::string data_folder;
  std::vector<std::string> launch_links;
};

class LineWriter {
 public:
  explicit LineWriter(std::function<void(const std::string&)> out) : out_(std::move(out)) {}
  void write(const std::string& line) {
    std::lock_guard lk(mu_);
    out_(line);
  }

 private:
  std::mutex mu_;
  std::function<void(const std::string&)> out_;
};

// Runs the host over `in`, writing lines through `out`; answers the exit
// status (0, or 1 when the setup step failed).
int run_host(const HostOptions& options, std::istream& in, LineWriter& out);

}  // namespace tavrenlok::host
