// The status-bar icon on Linux and the application menu. The icon is a
// StatusNotifierItem (AppIndicator) when a StatusNotifierWatcher runs on
// the session bus, else an XEmbed tray icon (GtkStatusIcon). The XEmbed
// icon reports its clicks with its place on the screen; an indicator host
// only shows the menu, so the indicator carries one more item, "Show
// Panel", which is also its secondary activation (a middle click) and
// stands for the left click, with the icon's place unknown (the panel then
// goes to the top right of the screen). The application menu becomes the
// keyboard accelerators of every window: Linux has no global menu bar.
// Thread-safety: any thread (work is posted to the main thread); handlers
// run on the main thread.
#pragma once

#include <memory>

#include "platform/gtk/gtk_shell.h"
#include "platform/status_icon.h"

namespace tavrenlok::platform::gtk {

class GtkTray : public StatusIcon {
 public:
  explicit GtkTray(GtkShell& shell);
  ~GtkTray() override;

  Status show(TrayIcon icon, MenuHandler on_menu, IconHandler on_icon) override;
  Status set_app_menu(std::string title, std::vector<MenuItem> items, MenuHandler on_menu) override;

  // Which kind of icon show() made: "indicator", "xembed" or "" before.
  std::string kind() const;

  struct State;

 private:
  GtkShell& shell_;
  std::shared_ptr<State> state_;
};

}  // namespace tavrenlok::platform::gtk
