/*
 * Checks the GTK clipboard on a real X display, using a selection named after the process.
 * off_main runs clipboard calls on a worker thread while the test thread iterates the default GLib
 * main context, so work posted through MainThread gets served. offer_secret acts as a password
 * manager: this process itself serves the text and the hint target, and the second test reads them
 * both from a worker and from the main thread.
 */
#include "platform/gtk/gtk_text_clipboard.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace tavrenlok::platform::gtk {
namespace {

class GtkTextClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // gtk_init_check fails without a usable display, so the tests skip instead of aborting.
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr))
      GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";
  }

  // Runs `work` on another thread while this (main) thread serves the loop.
  void off_main(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done.store(true);
      // Wakes the context after setting done. Without it, the blocking iteration below could sleep
      // until some unrelated event and never see the flag.
      g_main_context_wakeup(nullptr);
    });
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
    t.join();
  }

  // A selection of this test process's own: parallel tests share the
  // X display, never the clipboard.
  const std::string selection = "TAVRENLOK_TEST_" + std::to_string(::getpid());
  MainThread main;
  GtkTextClipboard clipboard{main, selection};
};

TEST_F(GtkTextClipboardTest, WritesAndReadsTextFromAnotherThread) {
  Status written = fail("not run");
  Result<std::optional<ClipboardText>> read = fail("not run");
  off_main([&] {
    // Non-ASCII text checks that the UTF-8 bytes come back unchanged.
    written = clipboard.write_text("grüße, tavrenlok");
    read = clipboard.read_text();
  });
  ASSERT_TRUE(written);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->text, "grüße, tavrenlok");
  EXPECT_FALSE((*read)->secret);
}

// What a password manager puts on the clipboard: the text plus the hint
// target holding "secret".
void offer_secret(const std::string& selection) {
  // Info 1 marks the hint target, so the data callback can tell it apart from the two text
  // targets.
  static const GtkTargetEntry targets[] = {
      {const_cast<gchar*>("UTF8_STRING"), 0, 0},
      {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
      {const_cast<gchar*>("x-kde-passwordManagerHint"), 0, 1},
  };
  gtk_clipboard_set_with_data(
      gtk_clipboard_get(gdk_atom_intern(selection.c_str(), FALSE)), targets, G_N_ELEMENTS(targets),
      [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
        if (info == 1) {
          // Format 8 with length 6 gives exactly the bytes that the reader compares against.
          gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                 reinterpret_cast<const guchar*>("secret"), 6);
        } else {
          gtk_selection_data_set_text(data, "hunter2", -1);
        }
      },
      nullptr, nullptr);
}

TEST_F(GtkTextClipboardTest, MarksContentsThatAPasswordManagerCallsSecret) {
  offer_secret(selection);
  Result<std::optional<ClipboardText>> read = fail("not run");
  off_main([&] { read = clipboard.read_text(); });
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->text, "hunter2");
  EXPECT_TRUE((*read)->secret);

  // The same from the main thread itself.
  auto on_main = clipboard.read_text();
  ASSERT_TRUE(on_main);
  ASSERT_TRUE(on_main->has_value());
  EXPECT_TRUE((*on_main)->secret);
}

}  // namespace
}  // namespace tavrenlok::platform::gtk
