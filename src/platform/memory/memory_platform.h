// In-memory platform for tests and the headless host: windows are records
// of their state, events are handed to a sink function, the clipboard and
// the secret store are maps, and opened addresses are recorded.
// Thread-safety: every class is safe to use from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tavrenlok::platform::memory {

struct WindowState {
  std::string title;
  LogicalSize size;
  PhysicalPosition position;
  bool visible = false;
  bool focused = false;
  bool always_on_top = false;
  bool minimized = false;
  // The native treatments and how often each was applied.
  int panelized = 0;
  bool fullscreen_enabled = false;
  bool maximized = false;
  int drags = 0;
  int centered = 0;
  // Failing outer-size queries answer nothing.
  std::optional<PhysicalSize> outer_size = PhysicalSize{400, 300};
};

struct EmittedEvent {
  std::string target;  // empty: every window
  std::string event;
  std::string payload;
};

class MemoryWindowShell : public WindowShell {
 public:
  using EventSink = std::function<void(const EmittedEvent&)>;

  void add_window(std::string label, WindowState state = {});
  void set_event_sink(EventSink sink);
  std::optional<WindowState> window(std::string_view label) const;
  std::vector<EmittedEvent> events() const;
  std::vector<int> exit_requests() const;
  // Every fire-and-forget call in order, as "operation label".
  std::vector<std::string> calls() const;
  void clear_calls();

  // Test hooks: what the desktop would do. `press_key` answers whether the
  // key filter consumed the press; `ask_to_quit` whether the guard let the
  // quit go (true without a guard).
  void fire_window_event(std::string_view label, WindowEvent event);
  bool press_key(std::string_view label, std::string_view key);
  bool ask_to_quit();
  void set_outer_size(std::string_view label, std::optional<PhysicalSize> size);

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

 private:
  template <typename F>
  void with(std::string_view op, std::string_view label, F f);
  void record(EmittedEvent e);

  mutable std::mutex mu_;
  std::vector<std::pair<std::string, WindowState>> windows_;
  std::vector<EmittedEvent> events_;
  std::vector<int> exits_;
  std::vector<std::string> calls_;
  std::map<std::string, WindowEventHandler, std::less<>> window_handlers_;
  KeyFilter key_filter_;
  QuitGuard quit_guard_;
  EventSink sink_;
};

class MemoryClipboard : public Clipboard {
 public:
  Result<std::optional<ClipboardText>> read_text() override;
  Status write_text(std::string_view text) override;
  // Test hooks: what another program would put on the clipboard.
  void set(std::optional<ClipboardText> contents);
  void fail_next_write(std::string error);

 private:
  std::mutex mu_;
  std::optional<ClipboardText> contents_;
  std::optional<std::string> write_error_;
};

class MemorySecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override;
  Status save(std::string_view service, std::string_view account,
              std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;
  // Test hook: every call fails with `error` while set.
  void set_unavailable(std::optional<std::string> error);

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<std::string> unavailable_;
};

class MemoryOpener : public Opener {
 public:
  Status open_url(std::string_view url) override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

class MemoryGlobalShortcut : public GlobalShortcut {
 public:
  Status register_shortcut(std::string_view accelerator, Handler handler) override;
  void unregister_shortcut(std::string_view accelerator) override;
  // Test hooks: press the keys; make the next registration fail.
  bool fire(std::string_view accelerator, ShortcutState state);
  void refuse_next(std::string error);

 private:
  std::mutex mu_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::optional<std::string> refuse_;
};

class MemoryStatusIcon : public StatusIcon {
 public:
  Status show(TrayIcon icon, MenuHandler on_menu, IconHandler on_icon) override;
  Status set_app_menu(std::string title, std::vector<MenuItem> items, MenuHandler on_menu) override;
  // Test hooks: choose an item of the status-bar menu or of the
  // application menu (false when that menu has no such item); an event of
  // the icon; make the next show or set_app_menu fail.
  bool choose(const std::string& item_id);
  bool choose_in_app_menu(const std::string& item_id);
  void send(const IconEvent& event);
  void refuse_next(std::string error);
  std::optional<TrayIcon> icon() const;
  std::string app_menu_title() const;
  std::vector<MenuItem> app_menu() const;

 private:
  mutable std::mutex mu_;
  std::optional<TrayIcon> icon_;
  std::string app_menu_title_;
  std::vector<MenuItem> app_menu_;
  MenuHandler on_menu_, on_app_menu_;
  IconHandler on_icon_;
  std::optional<std::string> refuse_;
};

class MemoryDeepLinks : public DeepLinks {
 public:
  explicit MemoryDeepLinks(std::vector<std::string> launch = {}) : launch_(std::move(launch)) {}
  Result<std::vector<std::string>> launch_links() override;
  void subscribe(Handler handler) override;
  // Test hook: links forwarded by a second launch.
  void deliver(const std::vector<std::string>& urls);

 private:
  std::mutex mu_;
  std::vector<std::string> launch_;
  std::vector<Handler> handlers_;
};

// Every platform service, owned together.
struct MemoryPlatform {
  MemoryWindowShell windows;
  MemoryClipboard clipboard;
  MemorySecretStore secrets;
  MemoryOpener opener;
  MemoryGlobalShortcut shortcut;
  MemoryStatusIcon status_icon;
  MemoryDeepLinks deep_links;

  Platform view() {
    return Platform{&windows, &clipboard, &secrets, &opener, &shortcut, &status_icon, &deep_links};
  }
};

}  // namespace tavrenlok::platform::memory
