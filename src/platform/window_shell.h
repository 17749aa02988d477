// The desktop window shell as the product sees it: windows found by label,
// events to pages, the native treatment of floating panels, the windows'
// own events (focus, close requests, key presses) and process exit. The
// GTK implementation posts every call to the main thread; the in-memory
// one records calls for tests.
// Thread-safety: every method may be called from any thread; handlers run
// on the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::platform {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
};

// Events of one window. A close request is always refused by the shell
// once a handler is attached: the handler decides what closing means.
enum class WindowEvent { Focused, Unfocused, CloseRequested };

class WindowShell {
 public:
  using WindowEventHandler = std::function<void(WindowEvent)>;
  // Sees every key press of every window before its page does (the key's
  // X keysym name, e.g. "Escape"); answers true to consume the press.
  using KeyFilter = std::function<bool(std::string_view label, std::string_view key)>;
  // Asked when the desktop asks the application to quit (not for signals
  // or the session's end); answers whether it may.
  using QuitGuard = std::function<bool()>;

  virtual ~WindowShell() = default;

  virtual std::vector<std::string> window_labels() const = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // A failed query answers false.
  virtual bool is_visible(std::string_view label) const = 0;
  // The window's size with its frame; nothing when it cannot be told.
  virtual std::optional<PhysicalSize> outer_size(std::string_view label) const = 0;

  // Fire-and-forget operations: a missing window or a failure is dropped.
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void set_size(std::string_view label, LogicalSize size) = 0;
  virtual void center(std::string_view label) = 0;
  virtual void set_title(std::string_view label, std::string_view title) = 0;
  virtual void set_position(std::string_view label, PhysicalPosition pos) = 0;
  virtual void set_always_on_top(std::string_view label, bool on_top) = 0;
  // Lets the user move the window with the pointer from its current press.
  virtual void start_dragging(std::string_view label) = 0;
  virtual void toggle_maximize(std::string_view label) = 0;

  // The floating-panel treatment: kept above, on every workspace, out of
  // the task bar and pager, a transparent background where the window's
  // definition asks for one, and keyboard focus only when shown on purpose.
  // Repeating it is harmless.
  virtual void make_panel(std::string_view label) = 0;
  // The window can go full screen from its frame and with F11.
  virtual void enable_fullscreen(std::string_view label) = 0;

  virtual void set_window_event_handler(std::string_view label, WindowEventHandler handler) = 0;
  virtual void set_key_filter(KeyFilter filter) = 0;
  virtual void set_quit_guard(QuitGuard guard) = 0;

  // Events to the pages: every window, or one window by label.
  virtual void emit(std::string_view event, const json::JsonText& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       const json::JsonText& payload) = 0;

  // Asks the event loop to end with `code`; the run-event handler decides.
  virtual void request_exit(int code) = 0;
};

}  // namespace tavrenlok::platform
