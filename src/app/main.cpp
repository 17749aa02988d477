// The program's entry point: everything happens in run().
#include <sys/stat.h>

#include "app/run.h"

int main(int argc, char** argv) {
  // Everything the program writes under the data folder is private to the user.
  ::umask(077);
  tavrenlok::app::run(argc, argv);
}
