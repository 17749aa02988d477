// The system clipboard through GTK, plain text only. Contents that a
// password manager marks secret (the target "x-kde-passwordManagerHint"
// holding "secret") are read with the secret mark set.
// Thread-safety: any thread; the work runs on the GTK main thread (a
// caller on another thread waits for it).
#pragma once

#include "platform/clipboard.h"
#include "platform/gtk/main_thread.h"

namespace tavrenlok::platform::gtk {

class GtkTextClipboard : public Clipboard {
 public:
  explicit GtkTextClipboard(MainThread& main) : main_(main) {}
  Result<std::optional<ClipboardText>> read_text() override;
  Status write_text(std::string_view text) override;

 private:
  MainThread& main_;
};

}  // namespace tavrenlok::platform::gtk
