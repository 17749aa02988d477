// Opens a web address with the desktop's opener, `xdg-open`, started as a
// separate process with the address as its only argument (never through a
// shell, so no character of the address is interpreted).
// Thread-safety: any thread.
#pragma once

#include <string>

#include "platform/opener.h"

namespace tavrenlok::platform::gtk {

class XdgOpener : public Opener {
 public:
  // `program` is looked up in PATH.
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Status open_url(std::string_view url) override;

 private:
  std::string program_;
};

}  // namespace tavrenlok::platform::gtk
