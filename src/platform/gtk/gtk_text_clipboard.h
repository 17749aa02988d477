// The system clipboard through GTK, plain text only. Contents that a
// password manager marks secret (the target "x-kde-passwordManagerHint"
// holding "secret") are read with the secret mark set.
// Thread-safety: any thread; the work runs on the GTK main thread (a
// caller on another thread waits for it).
#pragma once

#include <string>

#include "platform/clipboard.h"
#include "platform/gtk/main_thread.h"

namespace tavrenlok::platform::gtk {

class GtkTextClipboard : public Clipboard {
 public:
  // `selection` names the X selection; tests use one of their own so that
  // parallel tests never share a clipboard.
  explicit GtkTextClipboard(MainThread& main, std::string selection = "CLIPBOARD")
      : main_(main), selection_(std::move(selection)) {}
  Result<std::optional<ClipboardText>> read_text() override;
  Status write_text(std::string_view text) override;

 private:
  MainThread& main_;
  std::string selection_;
};

}  // namespace tavrenlok::platform::gtk
