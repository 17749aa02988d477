// The status-bar icon (a tray icon on Linux) and the application menu:
// items with an id, a title and an optional accelerator; a chosen item, a
// click on the icon or another pointer event reaches its handler on the UI
// thread.
// Thread-safety: any thread; handlers run on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tavrenlok::platform {

struct MenuItem {
  std::string id;
  std::string title;
  // In the accelerator syntax ("CmdOrCtrl+Q"); empty for none. Text the
  // shell cannot parse leaves the item without an accelerator.
  std::string accelerator;
};

// Physical pixels on the screen.
struct IconRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const IconRect&) const = default;
};

enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct IconEvent {
  IconEventKind kind = IconEventKind::Click;
  // The icon's place; a shell that cannot tell (an indicator without
  // geometry) reports an empty rectangle.
  IconRect rect;
  // Clicks only.
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayIcon {
  std::string id;
  std::string tooltip;
  // RGBA, rows from the top; empty: no image of its own.
  int image_width = 0;
  int image_height = 0;
  std::vector<std::uint8_t> image_rgba;
  std::vector<MenuItem> menu;
};

class StatusIcon {
 public:
  using MenuHandler = std::function<void(const std::string& item_id)>;
  using IconHandler = std::function<void(const IconEvent&)>;
  virtual ~StatusIcon() = default;
  // Shows the icon with its menu; it lives as long as the process.
  virtual Status show(TrayIcon icon, MenuHandler on_menu, IconHandler on_icon) = 0;
  // The application menu: one submenu titled `title` holding `items`,
  // replacing any menu set before.
  virtual Status set_app_menu(std::string title, std::vector<MenuItem> items,
                              MenuHandler on_menu) = 0;
};

}  // namespace tavrenlok::platform
