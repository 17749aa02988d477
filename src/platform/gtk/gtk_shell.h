// The desktop window shell on GTK 3 and WebKitGTK 4.1: the application
// (single instance through GApplication: a second launch hands its links or
// a reopen to the running one and ends), the event loop, the windows with
// their web views, the asset protocol the pages load from, the command
// channel from the pages and the events to them.
//
// Every call into GTK happens on the main thread: the WindowShell
// operations post there (reads hop there and wait), answers to the pages
// are posted there, and the handlers this class calls run there, except the
// command handler, which is handed each call on the main thread and may
// answer it from any thread.
// Thread-safety: construct, build() and run() on the main thread (the one
// that constructs becomes the main thread); the
// WindowShell members from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/gtk/main_thread.h"
#include "platform/run_event.h"
#include "platform/window_shell.h"

namespace tavrenlok::platform::gtk {

// One window as the configuration describes it (sizes in logical points).
struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // path of the page in the asset protocol, e.g. "index.html"
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool centered = false;
  bool resizable = true;
  bool transparent = false;
  bool visible = false;
  bool decorations = true;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
};

// A file of the asset protocol.
struct AssetAnswer {
  std::string body;
  std::string mime_type;
  std::vector<std::pair<std::string, std::string>> headers;
};
// Answers a request path (percent-encoded, as in the URL) from the pages.
using AssetServer = std::function<Result<AssetAnswer>(std::string_view path)>;

// One call of a named command from a page.
struct ChannelCall {
  std::string command;
  std::string window_label;
  // JSON text of the argument object, or the bytes of a raw call.
  bool raw = false;
  std::string body;
  // Raw calls only; names in lower case.
  std::map<std::string, std::string> headers;
  // Answers the page: a JSON text on success, else the error text. Any
  // thread; the first answer counts.
  std::function<void(bool ok, const std::string& text)> answer;
};

struct ShellOptions {
  // GApplication id (the configuration's identifier).
  std::string app_id;
  std::string program_name;     // the executable's name
  std::string application_name; // the brand title
  // When false, a second launch runs as a separate instance (tests).
  bool single_instance = true;
  // Scheme of the asset protocol: every window loads
  // "<scheme>://localhost/<page>". It must differ from the deep-link
  // scheme, whose links belong to the desktop, not to the web views.
  std::string scheme = "tavrenlok-ui";
  // Development builds load the pages from here instead.
  std::optional<std::string> dev_url;
  // The window icon: 4 bytes a pixel, RGBA, rows from the top.
  int icon_width = 0;
  int icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;
  // Adds a page script that records policy violations (self-test).
  bool record_policy_violations = false;
  // The command line (for GApplication: links to open).
  std::vector<std::string> args;
  // Told the name and target ("" for every window) of each event emitted
  // to the pages, never its payload (tests of the desktop).
  std::function<void(const std::string& target, const std::string& event)> on_emit;
  // Lets a WebDriver session drive the pages (started with --automation,
  // for the end-to-end tests only); its new browsing context is the main
  // window's view.
  bool automation = false;
};

// What the self-test reads of a window.
struct WindowFacts {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  bool visible = false;
};

class GtkShell : public WindowShell {
 public:
  GtkShell();
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Opens the display and registers the application. In the first
  // instance it also creates the asset protocol and the windows (hidden but
  // those visible at start); a second instance creates nothing.
  Status build(ShellOptions options, const std::vector<WindowConfig>& windows, AssetServer assets);

  void set_command_handler(std::function<void(ChannelCall)> handler);
  // Links of the program's scheme opened by a launch (this one or a second
  // one); links that arrive before a handler is set are kept for it.
  void set_link_handler(std::function<void(std::vector<std::string>)> handler);

  // Runs the event loop (see shell::AppHost::run). A second instance hands
  // its launch to the first and answers 0.
  Result<int> run(std::function<Status()> setup,
                  std::function<void(RunEvent&)> on_run_event);

  // Keyboard accelerators on every window (the application menu's, since
  // Linux has no global menu bar); the text is the shell's syntax, and one
  // that does not parse is left out. Main thread or any thread.
  void set_accelerators(std::vector<std::pair<std::string, std::function<void()>>> accelerators);

  // Ends the loop with `code` without asking the run-event handler
  // (signals, the self-test). Main thread.
  void quit(int code);

  bool is_remote() const { return remote_; }
  MainThread& main_thread() { return main_; }

  // Self-test support, main thread only: the windows as they are, and a
  // script evaluated in a window's page (an async function body whose
  // result must be a string; nothing when it fails).
  std::vector<WindowFacts> window_facts() const;
  void evaluate(std::string_view label, const std::string& function_body,
                std::function<void(std::optional<std::string>)> done);

  // WindowShell.
  std::vector<std::string> window_labels() const override;
  bool has_window(std::string_view label) const override;
  bool is_visible(std::string_view label) const override;
  std::optional<PhysicalSize> outer_size(std::string_view label) const override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void focus(std::string_view label) override;
  void set_size(std::string_view label, LogicalSize size) override;
  void center(std::string_view label) override;
  void set_title(std::string_view label, std::string_view title) override;
  void set_position(std::string_view label, PhysicalPosition pos) override;
  void set_always_on_top(std::string_view label, bool on_top) override;
  void start_dragging(std::string_view label) override;
  void toggle_maximize(std::string_view label) override;
  void make_panel(std::string_view label) override;
  void enable_fullscreen(std::string_view label) override;
  void set_window_event_handler(std::string_view label, WindowEventHandler handler) override;
  void set_key_filter(KeyFilter filter) override;
  void set_quit_guard(QuitGuard guard) override;
  void emit(std::string_view event, const json::JsonText& payload) override;
  void emit_to(std::string_view label, std::string_view event,
               const json::JsonText& payload) override;
  void request_exit(int code) override;

  struct Window;
  struct Impl;

 private:
  // Runs `fn` with the window on the main thread; nothing when missing.
  void with_window(std::string_view label, std::function<void(Window&)> fn);
  Window* find(std::string_view label) const;

  mutable MainThread main_;
  ShellOptions options_;
  std::unique_ptr<Impl> impl_;
  bool remote_ = false;
};

}  // namespace tavrenlok::platform::gtk
