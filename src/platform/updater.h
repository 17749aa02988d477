// The self-updater as the interface drives it: check for a newer signed
// release, download it, install it. The program never starts an update by
// itself; the restart that follows an install is a separate request.
// Thread-safety: any thread; calls block (run them off the UI thread) and
// are serialised by the implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace tavrenlok::platform {

struct FoundUpdate {
  std::string version;
  std::string current_version;
  std::string date;
  std::string notes;
};

class Updater {
 public:
  // Bytes received so far and the whole size when known.
  using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
  virtual ~Updater() = default;
  // Nothing when the release offered is not newer than the running one.
  virtual Result<std::optional<FoundUpdate>> check() = 0;
  // Downloads the update the last check found and verifies its signature;
  // nothing is written to disk.
  virtual Status download(Progress progress) = 0;
  // Installs what download() verified, in place of the running executable.
  virtual Status install() = 0;
  virtual Status download_and_install(Progress progress) = 0;
};

}  // namespace tavrenlok::platform
