// The status-bar icon and the application menu: see gtk_tray.h.
#include "platform/gtk/gtk_tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <mutex>

#include "platform/gtk/gtk_shell_internal.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tavrenlok::platform::gtk {

namespace {

// The session-bus name of the status-notifier watcher. When something owns it, the indicator path
// is used; otherwise the embedded status icon is used.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Appended only on the indicator path. on_item_activate turns its activation into a click event
// instead of a menu call.
constexpr const char* kPanelItemId = "menubar";
constexpr const char* kPanelItemTitle = "Show Panel";

// Asks the bus with a blocking NameHasOwner call that has a two-second timeout. No bus, an error
// reply or a timeout all count as no watcher.
bool watcher_running() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      &error);
  bool owned = false;
  if (reply) {
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    owned = value;
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return owned;
}

GdkPixbuf* icon_pixbuf(const TrayIcon& icon) {
  // Rejects non-positive sizes and any buffer whose length is not width × height × 4. For example,
  // 16×16 needs exactly 1024 bytes. Null makes both paths fall back to the "image-missing" icon
  // name.
  if (icon.image_width <= 0 || icon.image_height <= 0 ||
      icon.image_rgba.size() != static_cast<size_t>(icon.image_width) * icon.image_height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(icon.image_rgba.data(), icon.image_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.image_width,
                                                icon.image_height, icon.image_width * 4);
  // Only the local reference is dropped; the pixbuf holds its own on the bytes.
  g_bytes_unref(bytes);
  return pixbuf;
}

// Where the panel goes when the icon's place is unknown: the top right
// corner of the screen (the window shell keeps the panel on the screen).
IconRect top_right_corner() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  // With no display or monitor the area stays all zero, so the corner comes out as (0, 0).
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  // The right edge and top of the work area in device pixels. For example, x 0, width 1920 and
  // scale 2 give (3840, 0), with an empty size.
  return IconRect{(area.x + area.width) * scale, area.y * scale, 0, 0};
}

}  // namespace

// Held through a shared pointer that each posted lambda copies. Its fields are read and written
// inside work run on the main thread.
struct GtkTray::State {
  std::mutex mu;
  std::string kind;
  MenuHandler on_menu;
  IconHandler on_icon;
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
  GtkStatusIcon* status_icon = nullptr;
  // Ids of the menu items, kept alive with the state.
  std::vector<std::unique_ptr<std::string>> ids;
};

namespace {

using State = GtkTray::State;

// One per menu item, deleted by the signal's destroy notify. id points into state.ids, so those
// strings must live as long as the items.
struct ItemData {
  State* state;
  const std::string* id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  // The panel item exists only on the indicator path, where it stands in for a left click placed
  // at the top-right corner.
  if (std::string_view(*item->id) == kPanelItemId && item->state->indicator) {
    // The indicator's stand-in for the left click.
    IconEvent up;
    up.kind = IconEventKind::Click;
    up.rect = top_right_corner();
    if (item->state->on_icon) item->state->on_icon(up);
    return;
  }
  if (item->state->on_menu) item->state->on_menu(*item->id);
}

GtkWidget* build_menu(State& state, const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.title.c_str());
    // An unparsable accelerator leaves the label plain. A zero keyval means GTK rejected the
    // converted text as well.
    if (auto text = gtk_accelerator_text(item.accelerator)) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(text->c_str(), &key, &mods);
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
      if (key != 0 && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
    // Each id gets its own heap string, so the pointer stored in ItemData stays valid as the
    // vector grows.
    state.ids.push_back(std::make_unique<std::string>(item.id));
    auto* data = new ItemData{&state, state.ids.back().get()};
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), data,
                          [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); },
                          static_cast<GConnectFlags>(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // Sinks the floating reference so the state owns the menu whether or not anything attaches it.
  g_object_ref_sink(menu);
  return menu;
}

IconEvent click_event(GtkStatusIcon* icon, GdkEventButton* event) {
  IconEvent e;
  // A double press becomes DoubleClick, and every other press or release becomes Click. Release
  // versus press is carried in the state field.
  e.kind = event->type == GDK_2BUTTON_PRESS ? IconEventKind::DoubleClick : IconEventKind::Click;
  e.button = event->button == GDK_BUTTON_SECONDARY ? MouseButton::Right
             : event->button == GDK_BUTTON_MIDDLE  ? MouseButton::Middle
                                                   : MouseButton::Left;
  e.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
  GdkScreen* screen = nullptr;
  GdkRectangle area{};
  // When the icon's geometry is unknown, the click is placed at the screen's top-right corner.
  if (gtk_status_icon_get_geometry(icon, &screen, &area, nullptr)) {
    e.rect = IconRect{area.x, area.y, area.width, area.height};
  } else {
    e.rect = top_right_corner();
  }
  return e;
}

gboolean on_icon_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<State*>(data);
  // Triple presses are not reported and are left to GTK.
  if (event->type == GDK_3BUTTON_PRESS) return FALSE;
  if (state->on_icon) state->on_icon(click_event(icon, event));
  // The icon handler has already seen the event. A right press then also opens the menu at the
  // pointer and stops further handling.
  if (event->button == GDK_BUTTON_SECONDARY && event->type == GDK_BUTTON_PRESS && state->menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(state->menu), reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }
  return FALSE;
}

// A private folder for the indicator's picture (the indicator host reads
// it by file name).
std::optional<std::string> write_indicator_image(GdkPixbuf* pixbuf, const std::string& name) {
  const char* runtime = g_get_user_runtime_dir();
  // Falls back to the cache folder when there is no runtime folder. For example, icon id "app"
  // gives "<runtime>/app-icons/app.png".
  std::string folder = std::string(runtime ? runtime : g_get_user_cache_dir()) + "/" + name + "-icons";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
  ::chmod(folder.c_str(), 0700);
  std::string file = folder + "/" + name + ".png";
  if (!gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr)) return std::nullopt;
  // Returns the folder, not the file. The indicator gets the folder as its theme path and the id
  // as its icon name.
  return folder;
}

Status show_on_main(State& state, TrayIcon icon) {
  GdkPixbuf* pixbuf = icon_pixbuf(icon);
  if (watcher_running()) {
    // Copies the caller's items so that the panel item can be appended last.
    std::vector<MenuItem> items = icon.menu;
    items.push_back(MenuItem{kPanelItemId, kPanelItemTitle, ""});
    state.menu = build_menu(state, items);
    std::string icon_name = "image-missing";
    std::optional<std::string> folder;
    if (pixbuf) folder = write_indicator_image(pixbuf, icon.id);
    // When there is no image or it could not be written, the indicator keeps the "image-missing"
    // name and gets no theme path.
    if (folder) icon_name = icon.id;
    state.indicator = app_indicator_new(icon.id.c_str(), icon_name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (folder) app_indicator_set_icon_theme_path(state.indicator, folder->c_str());
    app_indicator_set_title(state.indicator, icon.tooltip.c_str());
    app_indicator_set_menu(state.indicator, GTK_MENU(state.menu));
    GList* children = gtk_container_get_children(GTK_CONTAINER(state.menu));
    // The last child is the appended panel item, so the indicator's secondary activation triggers
    // the panel click.
    if (GList* last = g_list_last(children))
      app_indicator_set_secondary_activate_target(state.indicator, GTK_WIDGET(last->data));
    g_list_free(children);
    app_indicator_set_status(state.indicator, APP_INDICATOR_STATUS_ACTIVE);
    state.kind = "indicator";
  } else {
    state.menu = build_menu(state, icon.menu);
    // Without a watcher, the embedded status icon is used. Its menu has only the caller's items,
    // and right-press handling in on_icon_button opens it.
    state.status_icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf)
                               : gtk_status_icon_new_from_icon_name("image-missing");
    gtk_status_icon_set_name(state.status_icon, icon.id.c_str());
    gtk_status_icon_set_title(state.status_icon, icon.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(state.status_icon, icon.tooltip.c_str());
    // Press and release both go to on_icon_button, so the icon handler sees Down and Up for each
    // click.
    g_signal_connect(state.status_icon, "button-press-event", G_CALLBACK(on_icon_button), &state);
    g_signal_connect(state.status_icon, "button-release-event", G_CALLBACK(on_icon_button), &state);
    gtk_status_icon_set_visible(state.status_icon, TRUE);
    state.kind = "xembed";
  }
  // The indicator reads its picture from the written file and the status icon holds its own
  // reference, so the local pixbuf is dropped.
  if (pixbuf) g_object_unref(pixbuf);
  return {};
}

}  // namespace

GtkTray::GtkTray(GtkShell& shell) : shell_(shell), state_(std::make_shared<State>()) {}

// The icon lives as long as the process: the menus and icons are left to
// the process's end (GTK is gone by the time statics are destroyed).
GtkTray::~GtkTray() = default;

Status GtkTray::show(TrayIcon icon, MenuHandler on_menu, IconHandler on_icon) {
  // The copy moves into the lambda, keeping the state alive while the work runs on the main
  // thread.
  auto state = state_;
  return shell_.main_thread().call<Status>(
      [state, icon = std::move(icon), on_menu = std::move(on_menu), on_icon = std::move(on_icon)]() -> Status {
        // A second show fails, because the first show on either path sets menu.
        if (state->menu) return fail("the status-bar icon is already shown");
        state->on_menu = on_menu;
        state->on_icon = on_icon;
        return show_on_main(*state, icon);
      },
      fail("the window shell has ended"));
}

// The menu name is ignored and nothing is displayed here. Each item with an accelerator becomes a
// shell accelerator that calls on_menu with that item's id; items without one are skipped.
Status GtkTray::set_app_menu(std::string, std::vector<MenuItem> items, MenuHandler on_menu) {
  std::vector<std::pair<std::string, std::function<void()>>> accelerators;
  for (const MenuItem& item : items) {
    if (item.accelerator.empty()) continue;
    accelerators.emplace_back(item.accelerator, [on_menu, id = item.id] { on_menu(id); });
  }
  shell_.set_accelerators(std::move(accelerators));
  return {};
}

std::string GtkTray::kind() const {
  // Read on the main thread. This gives "" before any show, and also gives "" when the shell has
  // ended.
  return shell_.main_thread().call<std::string>([state = state_] { return state->kind; }, "");
}

}  // namespace tavrenlok::platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
