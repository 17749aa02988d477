// Entry of the headless host: the data folder comes from the environment
// as for the real program (XDG_DATA_HOME or HOME).
#include <sys/stat.h>

#include <cstdio>
#include <iostream>

#include "common/files.h"
#include "host.h"

int main(int argc, char** argv) {
  // Everything the program writes under the data folder is private to the user.
  ::umask(077);
  std::ios::sync_with_stdio(false);
  // The identifier is the application's; tests point XDG_DATA_HOME at a
  // temporary folder.
  auto folder = tavrenlok::files::user_data_folder(TAVRENLOK_IDENTIFIER);
  if (!folder) {
    std::cerr << "Failed to setup app: " << folder.error().text() << "\n";
    return 1;
  }
  tavrenlok::host::LineWriter out([](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  // Arguments are the links the program was launched with, as the system
  // passes them to the real program.
  tavrenlok::host::HostOptions options{*folder, {argv + 1, argv + argc}};
  return tavrenlok::host::run_host(options, std::cin, out);
}
