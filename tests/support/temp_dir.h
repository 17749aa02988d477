// A fresh private temporary folder for a test, removed with everything in
// it by the destructor.
#pragma once

#include <string>

namespace tavrenlok::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tavrenlok::testing
