// The services the real program hands to the shell: the session service
// must get the Secret Service store, or sign-in in the windowed program
// answers that no secret store is available. Needs no display.
#include "app/gtk_host.h"

#include <gtest/gtest.h>

namespace tavrenlok::app {
namespace {

TEST(GtkHostPlatform, HandsOverTheSecretServiceStoreAndTheDesktopServices) {
  GtkHost host(HostOptions{});
  platform::Platform p = host.platform();
  EXPECT_NE(dynamic_cast<platform::LibsecretSecretStore*>(p.secrets), nullptr);
  EXPECT_NE(dynamic_cast<platform::gtk::GtkTextClipboard*>(p.clipboard), nullptr);
  EXPECT_NE(dynamic_cast<platform::gtk::XdgOpener*>(p.opener), nullptr);
  EXPECT_NE(p.windows, nullptr);
  // The same objects for the whole run.
  EXPECT_EQ(host.platform().secrets, p.secrets);
}

}  // namespace
}  // namespace tavrenlok::app
