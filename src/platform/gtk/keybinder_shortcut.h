// The system-wide shortcut on X11: a key grab on the root window through
// keybinder. A press reaches the handler on the main thread; keybinder
// reports no releases.
// Thread-safety: any thread (work runs on the main thread).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/global_shortcut.h"
#include "platform/gtk/main_thread.h"

namespace tavrenlok::platform::gtk {

class KeybinderShortcut : public GlobalShortcut {
 public:
  explicit KeybinderShortcut(MainThread& main) : main_(main) {}
  Status register_shortcut(std::string_view accelerator, Handler handler) override;
  void unregister_shortcut(std::string_view accelerator) override;

  struct Binding {
    std::string accelerator;
    std::string keystring;
    Handler handler;
  };

 private:
  MainThread& main_;
  // Main thread only.
  std::map<std::string, std::unique_ptr<Binding>, std::less<>> bindings_;
};

}  // namespace tavrenlok::platform::gtk
