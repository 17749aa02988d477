// The windows of the GTK shell: created from their definitions, each with
// one web view and its own content manager (which carries the window's
// label into its page), and the WindowShell operations on them.
// Floating windows get the panel treatment their definitions ask for: no
// decorations, kept above, on every workspace, out of the task bar where
// marked, and a transparent background (an RGBA visual when a compositor
// runs, and a web view that draws no background).
// Thread-safety: creation on the main thread; the WindowShell operations
// from any thread (they post to the main thread).
#include <cmath>

#include "platform/gtk/gtk_shell_internal.h"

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

bool any_visible(const GtkShell::Impl& impl) {
  for (const auto& w : impl.windows)
    if (gtk_widget_get_visible(GTK_WIDGET(w->window))) return true;
  return false;
}

// Closing a window hides it: the windows live as long as the process. When
// the last visible one goes, the loop is asked to exit (without a code),
// which the run-event handler decides on.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  gtk_widget_hide(widget);
  if (!any_visible(*window->impl)) raise_exit_request(*window->shell, *window->impl, std::nullopt);
  return TRUE;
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
  webkit_web_view_load_uri(w->view, page_url(impl, def).c_str());
  return w;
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
    gtk_window_present(w.window);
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
    gtk_window_move(w.window, pos.x / scale, pos.y / scale);
  });
}

void GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  with_window(label, [on_top](Window& w) { gtk_window_set_keep_above(w.window, on_top); });
}

void GtkShell::emit(std::string_view event, const json::JsonText& payload) {
  main_.post([this, event = std::string(event), payload = payload.text] {
    for (const auto& w : impl_->windows) deliver_event(*w, event, payload);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event,
                       const json::JsonText& payload) {
  with_window(label, [event = std::string(event), payload = payload.text](Window& w) {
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
