// The GTK shell's private parts, shared by its source files: the state
// behind GtkShell and the steps that build windows, the asset protocol and
// the command channel.
// Thread-safety: main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_shell.h"

namespace tavrenlok::platform::gtk {

// The message handler name that pages post command calls to.
inline constexpr const char* kChannelName = "tavrenlok";

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  GtkShell::Impl* impl = nullptr;
  WindowConfig def;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Set by set_window_event_handler; a close request then goes to it.
  WindowShell::WindowEventHandler event_handler;
  bool fullscreen_enabled = false;
  bool fullscreen = false;
  // A focus loss waits to be reported (main thread).
  bool focus_loss_pending = false;
};

// One keyboard accelerator of the application menu, on every window.
struct Accelerator {
  guint keyval = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
  std::function<void()> action;
};

struct GtkShell::Impl {
  GApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  // Created by build() and fixed from then on.
  std::vector<std::unique_ptr<Window>> windows;
  AssetServer assets;
  // The origin every page is served from ("tavrenlok-ui://localhost"), and
  // the development server's, when pages come from there.
  std::string origin;
  std::string dev_origin;

  std::function<void(ChannelCall)> command_handler;
  std::function<void(std::vector<std::string>)> link_handler;
  std::vector<std::vector<std::string>> pending_links;

  std::function<Status()> setup;
  std::function<void(RunEvent&)> on_run_event;
  std::optional<Error> setup_error;
  bool ready = false;
  bool first_activation_seen = false;
  WindowShell::KeyFilter key_filter;
  WindowShell::QuitGuard quit_guard;
  std::vector<Accelerator> accelerators;
  bool loop_ended = false;
  int exit_code = 0;
  std::vector<guint> signal_sources;
};

// The page URL a window loads.
std::string page_url(const GtkShell::Impl& impl, const WindowConfig& def);
// Whether `uri` is one of the program's own pages.
bool is_own_page(const GtkShell::Impl& impl, std::string_view uri);

// Creates one window with its web view (main thread).
std::unique_ptr<GtkShell::Window> create_window(GtkShell& shell, GtkShell::Impl& impl,
                                                const ShellOptions& options,
                                                const WindowConfig& def,
                                                WebKitWebView* related_view);

// Registers the asset protocol on the web context.
void register_asset_scheme(GtkShell::Impl& impl, const std::string& scheme);

// The page scripts that every window gets before its own scripts run, and
// the handler of the command channel.
void install_channel(GtkShell::Window& window, GtkShell::Impl& impl,
                     const ShellOptions& options);

// Hands an event to the listeners of one window's page.
void deliver_event(GtkShell::Window& window, std::string_view event,
                   const std::string& payload_json);

// Parses an accelerator of the shell's syntax ("CmdOrCtrl+Alt+Q") into
// GTK's ("<Control><Alt>q"); nothing when it does not parse.
std::optional<std::string> gtk_accelerator_text(std::string_view accelerator);

// The exit request of the loop: the run-event handler decides, then the
// loop ends unless the exit was refused.
void raise_exit_request(GtkShell& shell, GtkShell::Impl& impl, std::optional<int> code);

// Whether any of the shell's windows is shown.
bool any_window_visible(const GtkShell::Impl& impl);

}  // namespace tavrenlok::platform::gtk
