// The real program's window shell for the run step: the GTK shell with its
// clipboard and opener, the Secret Service store that keeps the session,
// fed from the compiled-in configuration, and the command channel joined
// to the dispatcher's invocations.
// Thread-safety: main thread, as shell::AppHost.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_text_clipboard.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/keybinder_shortcut.h"
#include "platform/gtk/xdg_opener.h"
#include "platform/libsecret/secret_store_libsecret.h"
#include "shell/run.h"
#include "updater/updater.h"

namespace tavrenlok::app {

struct HostOptions {
  std::vector<std::string> args;
  // TAVRENLOK_SELF_TEST=1: one instance per launch, the start-up check
  // after the setup step, and a line on standard output for every call
  // that reaches the host.
  bool self_test = false;
  // --automation: a WebDriver session may drive the pages (end-to-end
  // tests); one instance per launch.
  bool automation = false;
  // TAVRENLOK_TRACE_EVENTS=1: a line on standard output when the setup
  // step is done ({"ready":true}), for every event emitted to the pages
  // ({"event":NAME,"target":LABEL}, without its payload) and the kind of
  // status-bar icon ({"tray":KIND}); for tests of the desktop.
  bool trace_events = false;
};

class GtkHost : public shell::AppHost {
 public:
  explicit GtkHost(HostOptions options);

  platform::Platform platform() override;
  void set_command_handler(std::function<void(shell::Invocation)> handler) override;
  Status build(const config::AppContext& context) override;
  Result<int> run(std::function<Status()> setup,
                  std::function<void(platform::RunEvent&)> on_run_event) override;

 private:
  HostOptions options_;
  platform::gtk::GtkShell shell_;
  platform::gtk::GtkTextClipboard clipboard_;
  platform::gtk::XdgOpener opener_;
  platform::LibsecretSecretStore secrets_;
  platform::gtk::GtkTray tray_;
  updater::SignedUpdater updater_;
  std::unique_ptr<platform::GlobalShortcut> shortcut_;
  std::unique_ptr<platform::DeepLinks> deep_links_;
};

// The window definitions of the configuration as the GTK shell takes them.
std::vector<platform::gtk::WindowConfig> window_configs(const config::AppContext& context);

// Writes one line to standard output at once.
void print_line(const std::string& line);

}  // namespace tavrenlok::app
