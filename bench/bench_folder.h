// A private scratch folder for one benchmark process, made on first use and
// removed when the process ends. Header-only; the folder is made once, under
// a static initializer, so it is safe from any thread.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tavrenlok::bench {

inline const std::filesystem::path& bench_folder() {
  static const std::filesystem::path folder = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("tavrenlok-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
  }();
  return folder;
}

// One per benchmark program, at namespace scope: removes the folder at exit.
// It makes the folder's name first, so that the name outlives it: statics
// are destroyed in the reverse order of their construction's end, and one
// made later (on first use, in main) would be gone by the time this runs.
struct BenchFolderCleanup {
  BenchFolderCleanup() { (void)bench_folder(); }
  ~BenchFolderCleanup() {
    std::error_code ec;
    std::filesystem::remove_all(bench_folder(), ec);
  }
};

}  // namespace tavrenlok::bench
