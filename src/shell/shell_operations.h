// The window shell's own operations that pages may call, by names of the
// form "shell:<facility>.<operation>", once the permission table allowed
// the call (config/permissions.h). They act on the calling window: hide,
// show, focus, size, title, drag and maximize it, ask whether it is
// visible; emit events; tell the application's name, version and
// identifier; and drive the updater (check, download, install, both) and
// the restart that follows an install. Listening to events is the page's
// own business (answered with null). A granted operation that this shell
// does not offer answers "The shell operation NAME is not available".
// Thread-safety: any thread; updater operations run on a thread of their
// own and answer from it.
#pragma once

#include "platform/platform.h"
#include "shell/invocation.h"

namespace tavrenlok::shell {

// Runs an allowed shell operation and answers it exactly once.
void run_shell_operation(Invocation inv, platform::Platform platform);

}  // namespace tavrenlok::shell
