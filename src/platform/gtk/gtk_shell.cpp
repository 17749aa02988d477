// The GTK shell's application and event loop: see gtk_shell.h.
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/gtk/gtk_shell_internal.h"

// Xlib's names last: its Status macro would rename ours.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace tavrenlok::platform::gtk {

namespace {

using Impl = GtkShell::Impl;

struct Callbacks {
  GtkShell* shell;
  Impl* impl;
};

void hand_over_links(Impl& impl, std::vector<std::string> links) {
  if (links.empty()) return;
  if (impl.link_handler) {
    impl.link_handler(std::move(links));
  } else {
    impl.pending_links.push_back(std::move(links));
  }
}

// The launch itself activates the application once before the setup step
// has run; an activation after it is a second launch without links.
void on_activate(GApplication*, gpointer data) {
  auto* cb = static_cast<Callbacks*>(data);
  if (!cb->impl->ready) return;
  RunEvent event = Reopen{any_window_visible(*cb->impl)};
  if (cb->impl->on_run_event) cb->impl->on_run_event(event);
}

void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto* cb = static_cast<Callbacks*>(data);
  std::vector<std::string> links;
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) links.emplace_back(uri);
    g_free(uri);
  }
  hand_over_links(*cb->impl, std::move(links));
}

gboolean run_setup(gpointer data) {
  auto* cb = static_cast<Callbacks*>(data);
  Status status = cb->impl->setup ? cb->impl->setup() : Status{};
  cb->impl->ready = true;
  if (!status) {
    cb->impl->setup_error = status.error();
    cb->shell->quit(1);
  }
  return G_SOURCE_REMOVE;
}

// The desktop's request to quit the application (the "quit" action over
// the session bus, as a dock or the session offers it): the quit guard
// decides; without one the run-event handler does.
void on_quit_action(GSimpleAction*, GVariant*, gpointer data) {
  auto* cb = static_cast<Callbacks*>(data);
  if (!cb->impl->ready) return;
  if (cb->impl->quit_guard) {
    WindowShell::QuitGuard guard = cb->impl->quit_guard;
    if (guard()) cb->shell->quit(0);
    return;
  }
  raise_exit_request(*cb->shell, *cb->impl, std::nullopt);
}

// Signals and the end of the session end the program normally.
gboolean on_signal(gpointer data) {
  static_cast<Callbacks*>(data)->shell->quit(0);
  return G_SOURCE_CONTINUE;
}

// The X display went away (the session ended): the program ends normally.
// Nothing is lost: every change is committed in the databases, whose
// journals need no clean shutdown.
int on_display_lost(Display*) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

GdkPixbuf* icon_pixbuf(const ShellOptions& o) {
  if (o.icon_width <= 0 || o.icon_height <= 0 ||
      o.icon_rgba.size() != static_cast<size_t>(o.icon_width) * o.icon_height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(o.icon_rgba.data(), o.icon_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, o.icon_width,
                                                o.icon_height, o.icon_width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// A WebDriver session's new browsing context is the main window's view;
// the program opens no other window for it.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  return impl->windows.empty() ? nullptr : impl->windows.front()->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// Without a GPU render node the web engine's GPU painter runs on a software
// GL, where rasterizing text costs many times what its CPU painter does: a
// launcher list of 40 results took about 65 ms more per keystroke to reach
// the screen under a virtual X server. The engine reads the choice from the
// environment of the web process, which starts after this; a choice the
// user made there is kept.
void paint_on_cpu_without_gpu() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  bool render_node = false;
  if (dir) {
    while (const char* name = g_dir_read_name(dir))
      if (g_str_has_prefix(name, "renderD")) render_node = true;
    g_dir_close(dir);
  }
  if (!render_node) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

void allow_automation(Impl& impl) {
  webkit_web_context_set_automation_allowed(impl.web_context, TRUE);
  g_signal_connect(impl.web_context, "automation-started", G_CALLBACK(on_automation_started), &impl);
}

}  // namespace

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {}

GtkShell::~GtkShell() {
  main_.close();
  for (auto& w : impl_->windows) {
    gtk_widget_destroy(GTK_WIDGET(w->window));
    g_object_unref(w->content);
  }
  impl_->windows.clear();
  if (impl_->app) g_object_unref(impl_->app);
}

Status GtkShell::build(ShellOptions options, const std::vector<WindowConfig>& defs, AssetServer assets) {
  options_ = std::move(options);
  impl_->origin = options_.scheme + "://localhost";
  if (options_.dev_url) impl_->dev_origin = *options_.dev_url;
  if (!options_.program_name.empty()) g_set_prgname(options_.program_name.c_str());
  if (!options_.application_name.empty()) g_set_application_name(options_.application_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open the display ") + (display ? display : "(DISPLAY is not set)"));
  }
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
  if (!g_application_id_is_valid(options_.app_id.c_str()))
    return fail("invalid application id " + options_.app_id);

  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                              (options_.single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
  impl_->app = g_application_new(options_.app_id.c_str(), flags);
  auto* callbacks = new Callbacks{this, impl_.get()};
  g_object_set_data_full(G_OBJECT(impl_->app), "tavrenlok-callbacks", callbacks,
                         [](gpointer p) { delete static_cast<Callbacks*>(p); });
  g_signal_connect(impl_->app, "activate", G_CALLBACK(on_activate), callbacks);
  g_signal_connect(impl_->app, "open", G_CALLBACK(on_open), callbacks);
  GSimpleAction* quit_action = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit_action, "activate", G_CALLBACK(on_quit_action), callbacks);
  g_action_map_add_action(G_ACTION_MAP(impl_->app), G_ACTION(quit_action));
  g_object_unref(quit_action);
  GError* error = nullptr;
  if (!g_application_register(impl_->app, nullptr, &error)) {
    std::string text = error ? error->message : "cannot register the application";
    if (error) g_error_free(error);
    return fail(text);
  }
  remote_ = g_application_get_is_remote(impl_->app);
  if (remote_) return {};

  impl_->assets = std::move(assets);
  paint_on_cpu_without_gpu();
  impl_->web_context = webkit_web_context_get_default();
  if (options_.automation) allow_automation(*impl_);
  register_asset_scheme(*impl_, options_.scheme);
  if (GdkPixbuf* icon = icon_pixbuf(options_)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  WebKitWebView* first_view = nullptr;
  for (const WindowConfig& def : defs) {
    // The views share the first one's web process.
    impl_->windows.push_back(create_window(*this, *impl_, options_, def, first_view));
    if (!first_view) first_view = impl_->windows.back()->view;
  }
  for (const auto& w : impl_->windows)
    if (w->def.visible) gtk_window_present(w->window);
  return {};
}

void GtkShell::set_command_handler(std::function<void(ChannelCall)> handler) {
  impl_->command_handler = std::move(handler);
}

void GtkShell::set_link_handler(std::function<void(std::vector<std::string>)> handler) {
  impl_->link_handler = std::move(handler);
  auto pending = std::move(impl_->pending_links);
  impl_->pending_links.clear();
  for (auto& links : pending) hand_over_links(*impl_, std::move(links));
}

Result<int> GtkShell::run(std::function<Status()> setup, std::function<void(RunEvent&)> on_run_event) {
  std::vector<std::string> args = options_.args;
  if (args.empty()) args.push_back(options_.program_name.empty() ? "tavrenlok" : options_.program_name);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  if (remote_) {
    // Hands the launch (its links, or a reopen) to the running instance.
    g_application_run(impl_->app, argc, argv.data());
    return 0;
  }

  impl_->setup = std::move(setup);
  impl_->on_run_event = std::move(on_run_event);
  auto* callbacks = static_cast<Callbacks*>(g_object_get_data(G_OBJECT(impl_->app), "tavrenlok-callbacks"));
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    impl_->signal_sources.push_back(g_unix_signal_add(sig, on_signal, callbacks));
  g_application_hold(impl_->app);
  // The setup step runs first thing once the loop is ready.
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, callbacks, nullptr);
  int status = g_application_run(impl_->app, argc, argv.data());
  impl_->loop_ended = true;
  main_.close();
  for (guint id : impl_->signal_sources) g_source_remove(id);
  impl_->signal_sources.clear();
  if (impl_->setup_error) return fail(*impl_->setup_error);
  // A loop that ended before the setup step ran never started the program.
  if (!impl_->ready)
    return fail("the event loop ended before it was ready (status " + std::to_string(status) + ")");
  return impl_->exit_code;
}

void GtkShell::quit(int code) {
  if (impl_->loop_ended) return;
  impl_->exit_code = code;
  if (impl_->app) g_application_quit(impl_->app);
}

}  // namespace tavrenlok::platform::gtk
