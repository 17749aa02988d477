// One write(2) per line: see log.h.
#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tavrenlok::log {

void line(std::string_view prefix, std::string_view text) {
  std::string out;
  out.reserve(prefix.size() + text.size() + 1);
  out.append(prefix);
  out.append(text);
  out.push_back('\n');
  const char* p = out.data();
  size_t left = out.size();
  // write(2) may take fewer bytes than asked, so the loop resumes from where it stopped; EINTR
  // retries, and any other error drops the rest of the line silently.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void line(std::string_view text) { line({}, text); }

}  // namespace tavrenlok::log
