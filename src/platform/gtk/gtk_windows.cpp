// The windows of the GTK shell: created from their definitions, each with
// one web view and its own content manager (which carries the window's
// label into its page), and the WindowShell operations on them.
// Floating windows get the panel treatment their definitions ask for: no
// decorations, kept above, on every workspace, out of the task bar where
// marked, and a transparent background (an RGBA visual when a compositor
// runs, and a web view that draws no background).
// Thread-safety: creation on the main thread; the WindowShell operations
// from any thread (they post to the main thread).
#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/gtk/gtk_shell_internal.h"

// Xlib's names last: its Status macro would rename ours.
#include <gdk/gdkx.h>
#undef Status

namespace tavrenlok::platform::gtk {

namespace {

using Window = GtkShell::Window;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  // The windows show the program's own pages only: no other page ever gets
  // the command channel, and no page opens windows of its own.
  bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                 (is_own_page(*window->impl, target) || target.starts_with("about:"));
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A close request never destroys a window: with an event handler attached
// the handler decides what it means; without one the window hides, and
// when the last visible one goes the loop is asked to exit (without a
// code), which the run-event handler decides on.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->event_handler) {
    WindowShell::WindowEventHandler handler = window->event_handler;
    handler(WindowEvent::CloseRequested);
    return TRUE;
  }
  gtk_widget_hide(widget);
  if (!any_window_visible(*window->impl)) raise_exit_request(*window->shell, *window->impl, std::nullopt);
  return TRUE;
}

// The page of the window hears its own focus changes ("window-focus",
// "window-blur"), as the floating views reload on focus.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  deliver_event(*window, "window-focus", "null");
  if (window->event_handler) {
    WindowShell::WindowEventHandler handler = window->event_handler;
    handler(WindowEvent::Focused);
  }
  return FALSE;
}

// Whether the X server's input focus is on the window or inside it. A key
// grab leaves the focus where it was (GTK reports it as lost meanwhile).
bool x_focus_within(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return false;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window own = GDK_WINDOW_XID(gdk_window);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  for (int depth = 0; depth < 8 && focus != 0 && focus != PointerRoot; ++depth) {
    if (focus == own) return true;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

// Focus loss is decided once the events already queued have been handled,
// and a key grab is no loss: the launcher shortcut's grab takes the focus
// away (as GTK tells it) while its key is down, its key press may come
// after, and the shortcut must see the launcher as it was. A window that
// has the focus again by then, or never lost it on the server, has not
// lost it.
gboolean report_focus_loss(gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->focus_loss_pending = false;
  if (gtk_window_is_active(window->window) || !window->event_handler) return G_SOURCE_REMOVE;
  if (gtk_widget_get_visible(GTK_WIDGET(window->window)) && x_focus_within(window->window))
    return G_SOURCE_REMOVE;
  WindowShell::WindowEventHandler handler = window->event_handler;
  handler(WindowEvent::Unfocused);
  return G_SOURCE_REMOVE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  deliver_event(*window, "window-blur", "null");
  if (window->event_handler && !window->focus_loss_pending) {
    window->focus_loss_pending = true;
    g_idle_add_full(G_PRIORITY_LOW, report_focus_loss, window, nullptr);
  }
  return FALSE;
}

constexpr guint kAcceleratorModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;

// Every key press of a window passes here before its page sees it: the
// application menu's accelerators, the key filter (Escape over the
// panels), and F11 where the window may go full screen.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GtkShell::Impl& impl = *window->impl;
  const guint mods = event->state & kAcceleratorModifiers;
  const guint key = gdk_keyval_to_lower(event->keyval);
  for (const Accelerator& a : impl.accelerators) {
    if (a.keyval == key && static_cast<guint>(a.modifiers) == mods) {
      std::function<void()> action = a.action;
      action();
      return TRUE;
    }
  }
  if (impl.key_filter) {
    const char* name = gdk_keyval_name(event->keyval);
    WindowShell::KeyFilter filter = impl.key_filter;
    if (name && filter(window->def.label, name)) return TRUE;
  }
  if (window->fullscreen_enabled && event->keyval == GDK_KEY_F11 && mods == 0) {
    if (window->fullscreen)
      gtk_window_unfullscreen(window->window);
    else
      gtk_window_fullscreen(window->window);
    return TRUE;
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// The X server's time, so that a window raised on purpose gets the focus
// even from a window manager that prevents focus stealing.
guint32 current_time(GtkWidget* widget) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  guint32 time = gtk_get_current_event_time();
  if (time == GDK_CURRENT_TIME && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    time = gdk_x11_get_server_time(gdk_window);
  return time;
}

void make_transparent(Window& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  // Without a compositor an RGBA window shows black: keep it opaque then.
  if (visual && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(w.view, &clear);
}

GdkRectangle workarea_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

std::optional<std::string> gtk_accelerator_text(std::string_view accelerator) {
  std::string out;
  std::string key;
  size_t start = 0;
  while (start <= accelerator.size()) {
    size_t plus = accelerator.find('+', start);
    if (plus == std::string_view::npos) plus = accelerator.size();
    std::string part(accelerator.substr(start, plus - start));
    start = plus + 1;
    std::string lower = part;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!key.empty() || part.empty()) return std::nullopt;  // the key comes last, once
    if (lower == "cmdorctrl" || lower == "cmdorcontrol" || lower == "ctrl" || lower == "control") {
      out += "<Control>";
    } else if (lower == "alt" || lower == "option") {
      out += "<Alt>";
    } else if (lower == "shift") {
      out += "<Shift>";
    } else if (lower == "super" || lower == "cmd" || lower == "command" || lower == "meta") {
      out += "<Super>";
    } else if (lower == "period") {
      key = "period";
    } else if (lower == "comma") {
      key = "comma";
    } else if (lower == "space") {
      key = "space";
    } else if (part.size() == 1) {
      key = lower;
    } else {
      key = part;
    }
    if (plus == accelerator.size()) break;
  }
  if (key.empty()) return std::nullopt;
  return out + key;
}

std::string page_url(const GtkShell::Impl& impl, const WindowConfig& def) {
  if (!impl.dev_origin.empty()) return impl.dev_origin + def.page;
  return impl.origin + "/" + def.page;
}

bool is_own_page(const GtkShell::Impl& impl, std::string_view uri) {
  if (uri == impl.origin || uri.starts_with(impl.origin + "/")) return true;
  return !impl.dev_origin.empty() && uri.starts_with(impl.dev_origin);
}

std::unique_ptr<Window> create_window(GtkShell& shell, GtkShell::Impl& impl,
                                      const ShellOptions& options, const WindowConfig& def,
                                      WebKitWebView* related_view) {
  auto w = std::make_unique<Window>();
  w->shell = &shell;
  w->impl = &impl;
  w->def = def;
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* win = w->window;
  gtk_window_set_title(win, def.title.c_str());
  gtk_window_set_role(win, def.label.c_str());
  gtk_window_set_default_size(win, def.width, def.height);
  gtk_window_set_resizable(win, def.resizable);
  if (def.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = def.min_size->first;
    geometry.min_height = def.min_size->second;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (def.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, def.decorations);
  gtk_window_set_keep_above(win, def.always_on_top);
  if (def.all_workspaces) gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, def.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, def.skip_taskbar);

  w->content = webkit_user_content_manager_new();
  install_channel(*w, impl, options);
  gpointer view =
      related_view
          // A related view is driven by automation when the first one is.
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_view,
                         "user-content-manager", w->content, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                         "user-content-manager", w->content, "is-controlled-by-automation",
                         options.automation, nullptr);
  w->view = WEBKIT_WEB_VIEW(view);
  // A window that cannot be resized is exactly its size.
  if (!def.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), def.width, def.height);
  if (def.transparent) make_transparent(*w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
  g_signal_connect(win, "key-press-event", G_CALLBACK(on_key_press), w.get());
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), w.get());
  // Floating panels take the keyboard only when shown on purpose.
  if (def.always_on_top) gtk_window_set_focus_on_map(win, FALSE);
  webkit_web_view_load_uri(w->view, page_url(impl, def).c_str());
  return w;
}

bool any_window_visible(const GtkShell::Impl& impl) {
  for (const auto& w : impl.windows)
    if (gtk_widget_get_visible(GTK_WIDGET(w->window))) return true;
  return false;
}

void raise_exit_request(GtkShell& shell, GtkShell::Impl& impl, std::optional<int> code) {
  bool prevented = false;
  RunEvent event = ExitRequested{code, [&prevented] { prevented = true; }};
  if (impl.on_run_event) impl.on_run_event(event);
  if (!prevented) shell.quit(code.value_or(0));
}

GtkShell::Window* GtkShell::find(std::string_view label) const {
  for (const auto& w : impl_->windows)
    if (w->def.label == label) return w.get();
  return nullptr;
}

void GtkShell::with_window(std::string_view label, std::function<void(Window&)> fn) {
  main_.post([this, label = std::string(label), fn = std::move(fn)] {
    if (Window* w = find(label)) fn(*w);
  });
}

std::vector<std::string> GtkShell::window_labels() const {
  // The windows are fixed once built.
  std::vector<std::string> out;
  for (const auto& w : impl_->windows) out.push_back(w->def.label);
  return out;
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

bool GtkShell::is_visible(std::string_view label) const {
  Window* w = find(label);
  if (!w) return false;
  return main_.call<bool>(
      [w] { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window))); }, false);
}

void GtkShell::show(std::string_view label) {
  with_window(label, [](Window& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}

void GtkShell::hide(std::string_view label) {
  with_window(label, [](Window& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}

void GtkShell::unminimize(std::string_view label) {
  with_window(label, [](Window& w) { gtk_window_deiconify(w.window); });
}

void GtkShell::focus(std::string_view label) {
  with_window(label, [](Window& w) {
    if (!gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
    gtk_window_present_with_time(w.window, current_time(GTK_WIDGET(w.window)));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
  });
}

void GtkShell::set_size(std::string_view label, LogicalSize size) {
  const int width = static_cast<int>(std::lround(size.width));
  const int height = static_cast<int>(std::lround(size.height));
  if (width <= 0 || height <= 0) return;
  with_window(label, [width, height](Window& w) {
    if (!gtk_window_get_resizable(w.window))
      gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
    gtk_window_resize(w.window, width, height);
  });
}

void GtkShell::center(std::string_view label) {
  with_window(label, [](Window& w) {
    GdkRectangle area = workarea_of(w.window);
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    gtk_window_move(w.window, area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
  });
}

void GtkShell::set_title(std::string_view label, std::string_view title) {
  with_window(label, [title = std::string(title)](Window& w) {
    gtk_window_set_title(w.window, title.c_str());
  });
}

void GtkShell::set_position(std::string_view label, PhysicalPosition pos) {
  with_window(label, [pos](Window& w) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    if (scale < 1) scale = 1;
    // Kept within the screen's work area: a place computed for an icon at
    // the screen's edge must not push the window off it.
    GdkRectangle area = workarea_of(w.window);
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    int x = pos.x / scale, y = pos.y / scale;
    if (area.width > 0 && area.height > 0) {
      x = std::max(area.x, std::min(x, area.x + area.width - width));
      y = std::max(area.y, std::min(y, area.y + area.height - height));
    }
    gtk_window_move(w.window, x, y);
  });
}

std::optional<PhysicalSize> GtkShell::outer_size(std::string_view label) const {
  Window* w = find(label);
  if (!w) return std::nullopt;
  return main_.call<std::optional<PhysicalSize>>(
      [w]() -> std::optional<PhysicalSize> {
        GtkWidget* widget = GTK_WIDGET(w->window);
        const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        if (gdk_window && gtk_widget_get_visible(widget)) {
          GdkRectangle frame{};
          gdk_window_get_frame_extents(gdk_window, &frame);
          return PhysicalSize{frame.width * scale, frame.height * scale};
        }
        int width = 0, height = 0;
        gtk_window_get_size(w->window, &width, &height);
        if (width <= 0 || height <= 0) return std::nullopt;
        return PhysicalSize{width * scale, height * scale};
      },
      std::nullopt);
}

void GtkShell::start_dragging(std::string_view label) {
  with_window(label, [](Window& w) {
    GtkWidget* widget = GTK_WIDGET(w.window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w.window, GDK_BUTTON_PRIMARY, x, y, current_time(widget));
  });
}

void GtkShell::toggle_maximize(std::string_view label) {
  with_window(label, [](Window& w) {
    if (gtk_window_is_maximized(w.window))
      gtk_window_unmaximize(w.window);
    else
      gtk_window_maximize(w.window);
  });
}

void GtkShell::make_panel(std::string_view label) {
  with_window(label, [](Window& w) {
    gtk_window_set_keep_above(w.window, TRUE);
    gtk_window_stick(w.window);
    gtk_window_set_skip_taskbar_hint(w.window, TRUE);
    gtk_window_set_skip_pager_hint(w.window, TRUE);
    gtk_window_set_focus_on_map(w.window, FALSE);
    if (w.def.transparent) make_transparent(w);
  });
}

void GtkShell::enable_fullscreen(std::string_view label) {
  with_window(label, [](Window& w) { w.fullscreen_enabled = true; });
}

void GtkShell::set_window_event_handler(std::string_view label, WindowEventHandler handler) {
  with_window(label, [handler = std::move(handler)](Window& w) { w.event_handler = handler; });
}

void GtkShell::set_key_filter(KeyFilter filter) {
  main_.post([this, filter = std::move(filter)] { impl_->key_filter = filter; });
}

void GtkShell::set_quit_guard(QuitGuard guard) {
  main_.post([this, guard = std::move(guard)] { impl_->quit_guard = guard; });
}

void GtkShell::set_accelerators(std::vector<std::pair<std::string, std::function<void()>>> accelerators) {
  main_.post([this, accelerators = std::move(accelerators)] {
    impl_->accelerators.clear();
    for (const auto& [text, action] : accelerators) {
      auto gtk_text = gtk_accelerator_text(text);
      if (!gtk_text) continue;
      Accelerator a;
      gtk_accelerator_parse(gtk_text->c_str(), &a.keyval, &a.modifiers);
      if (a.keyval == 0) continue;
      a.keyval = gdk_keyval_to_lower(a.keyval);
      a.modifiers = static_cast<GdkModifierType>(a.modifiers & kAcceleratorModifiers);
      a.action = action;
      impl_->accelerators.push_back(std::move(a));
    }
  });
}

void GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  with_window(label, [on_top](Window& w) { gtk_window_set_keep_above(w.window, on_top); });
}

void GtkShell::emit(std::string_view event, const json::JsonText& payload) {
  main_.post([this, event = std::string(event), payload = payload.text] {
    if (options_.on_emit) options_.on_emit("", event);
    for (const auto& w : impl_->windows) deliver_event(*w, event, payload);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event,
                       const json::JsonText& payload) {
  with_window(label, [this, event = std::string(event), payload = payload.text](Window& w) {
    if (options_.on_emit) options_.on_emit(w.def.label, event);
    deliver_event(w, event, payload);
  });
}

void GtkShell::request_exit(int code) {
  main_.post([this, code] { raise_exit_request(*this, *impl_, code); });
}

std::vector<WindowFacts> GtkShell::window_facts() const {
  std::vector<WindowFacts> out;
  for (const auto& w : impl_->windows) {
    WindowFacts f;
    f.label = w->def.label;
    const char* title = gtk_window_get_title(w->window);
    f.title = title ? title : "";
    gtk_window_get_size(w->window, &f.width, &f.height);
    f.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
    out.push_back(std::move(f));
  }
  return out;
}

void GtkShell::evaluate(std::string_view label, const std::string& function_body,
                        std::function<void(std::optional<std::string>)> done) {
  Window* w = find(label);
  if (!w) {
    done(std::nullopt);
    return;
  }
  using Done = std::function<void(std::optional<std::string>)>;
  auto* pending = new Done(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, function_body.c_str(), static_cast<gssize>(function_body.size()), nullptr, nullptr,
      nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<std::string> out;
        if (value && jsc_value_is_string(value)) {
          char* s = jsc_value_to_string(value);
          out = s;
          g_free(s);
        }
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        (*finish)(std::move(out));
      },
      pending);
}

}  // namespace tavrenlok::platform::gtk
