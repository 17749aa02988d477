// The program's run step on the desktop: the GTK window shell driven by the
// shell's run step, and the end of the process when the loop is over.
// Thread-safety: main thread, once.
#pragma once

namespace tavrenlok::app {

// Never returns: the process ends with the loop's exit code, or starts the
// program again after a restart.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tavrenlok::app
