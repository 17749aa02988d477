// The start-up check of the real program (TAVRENLOK_SELF_TEST=1): once the
// setup step has run, it waits for the main window's page, then reports
// what it finds, one JSON object a line: the windows (label, title, size,
// visibility), the label each page learned, the page's own probe of the
// command channel, calls made from the page (a command with an answer, a
// raw upload call, an unknown command), the policy violations the page saw,
// events sent by the host to every window and to one window, and a control
// proving that the policy is in force (an inline script is refused). Then
// it ends the loop: 0 when every stage answered, 1 when one did not.
// Judging the facts is the test's job.
// Thread-safety: main thread.
#pragma once

#include <functional>
#include <string>

#include "platform/gtk/gtk_shell.h"

namespace tavrenlok::platform::gtk {

void start_self_test(GtkShell& shell, std::function<void(const std::string& line)> report);

}  // namespace tavrenlok::platform::gtk
