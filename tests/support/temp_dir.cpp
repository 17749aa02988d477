/*
 * Makes a uniquely named folder under the system temporary directory and removes it, with its
 * contents, on destruction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tavrenlok::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavrenlok-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so tmpl then holds the created path.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors land in ec, so destruction never throws.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tavrenlok::testing
