// The desktop opener: see xdg_opener.h.
#include "platform/gtk/xdg_opener.h"

#include <glib.h>

namespace tavrenlok::platform::gtk {

Status XdgOpener::open_url(std::string_view url) {
  // An argument that starts with "-" would be read as an option.
  if (url.empty() || url.front() == '-') return fail("Invalid URL: " + std::string(url));
  std::string program = program_;
  std::string address(url);
  char* argv[] = {program.data(), address.data(), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the opener itself.
  gboolean started = g_spawn_async(nullptr, argv, nullptr,
                                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                            G_SPAWN_STDOUT_TO_DEV_NULL |
                                                            G_SPAWN_STDERR_TO_DEV_NULL),
                                   nullptr, nullptr, nullptr, &error);
  if (!started) {
    std::string text = error ? error->message : "cannot start " + program;
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

}  // namespace tavrenlok::platform::gtk
