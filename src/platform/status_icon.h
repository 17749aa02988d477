// The status-bar icon (a tray icon on Linux) and the menus of the
// application: items with an id and a title; a click on an item or on the
// icon reaches the handler on the UI thread.
// Thread-safety: any thread; handlers run on the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tavrenlok::platform {

struct MenuItem {
  std::string id;
  std::string title;
  bool separator = false;
};

struct IconRect {
  int x = 0, y = 0, width = 0, height = 0;
};

enum class IconClick { Left, Right };

class StatusIcon {
 public:
  using MenuHandler = std::function<void(const std::string& item_id)>;
  using ClickHandler = std::function<void(IconClick, std::optional<IconRect>)>;
  virtual ~StatusIcon() = default;
  virtual Status show(std::string tooltip, std::vector<MenuItem> menu, MenuHandler on_menu,
                      ClickHandler on_click) = 0;
  // The application menu's items (accelerators on Linux, which has no global menu bar).
  virtual Status set_app_menu(std::vector<MenuItem> menu, MenuHandler on_menu) = 0;
};

}  // namespace tavrenlok::platform
