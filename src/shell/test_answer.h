// Test support: a command's answer as the shell tests read it, whether it
// succeeded and its text (the answer or the error's text).
#pragma once

#include <string>

namespace tavrenlok::shell::test_support {

struct Answer {
  bool ok = false;
  std::string text;
};

}  // namespace tavrenlok::shell::test_support
