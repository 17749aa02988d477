// Standard-error lines for background failures that have no caller. Each
// line reaches the stream in one write(2), so lines from several threads
// never interleave. Thread-safe.
#pragma once

#include <string_view>

namespace tavrenlok::log {

// Writes `prefix` + `text` + "\n" as one write.
void line(std::string_view prefix, std::string_view text);
void line(std::string_view text);

}  // namespace tavrenlok::log
