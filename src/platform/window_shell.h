// The desktop window shell as the product sees it: windows found by label,
// events to pages, and process exit. The GTK implementation posts every call
// to the main thread; the in-memory one records calls for tests.
// Thread-safety: every method may be called from any thread.
#pragma once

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
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  virtual std::vector<std::string> window_labels() const = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual bool is_visible(std::string_view label) const = 0;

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

  // Events to the pages: every window, or one window by label.
  virtual void emit(std::string_view event, const json::JsonText& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       const json::JsonText& payload) = 0;

  // Asks the event loop to end with `code`; the run-event handler decides.
  virtual void request_exit(int code) = 0;
};

}  // namespace tavrenlok::platform
