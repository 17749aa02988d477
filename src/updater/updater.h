// The signed self-updater: fetches the release manifest from the configured
// address, offers a release only when its version is newer than the
// running one, downloads it (with progress), verifies its minisign Ed25519
// signature against the configured public key before anything touches the
// disk, and installs it in place of the executable atomically (written
// beside it, flushed, renamed over it). A refused or failed update leaves
// the installed file as it was.
//
// The manifest is JSON: {"version", "url", "signature" (the signature
// file's text), and optionally "size" (bytes), "notes", "pub_date"}.
// Addresses are https, or plain http to a loopback host (tests).
// Thread-safety: any thread; calls are serialised.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/http.h"
#include "platform/updater.h"
#include "updater/minisign.h"

namespace tavrenlok::updater {

struct UpdaterSettings {
  std::string endpoint;
  // Base64 of the public-key file.
  std::string public_key;
  std::string current_version;
  // The file an install replaces (the running executable).
  std::string executable_path;
  std::uint64_t max_manifest_bytes = 1u << 20;
  std::uint64_t max_download_bytes = 512ull << 20;
};

// Compares dotted versions ("1.2.3", an optional leading "v", an optional
// "-pre-release" that sorts before its release); nothing when either is
// not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Writes `bytes` beside `path`, flushes it, gives it the mode of the file it
// replaces and renames it over `path`.
Status replace_file_atomically(const std::string& path, std::string_view bytes);

class SignedUpdater : public platform::Updater {
 public:
  SignedUpdater() = default;
  explicit SignedUpdater(UpdaterSettings settings);
  // Replaces the settings (the program knows them once its configuration
  // is built).
  void configure(UpdaterSettings settings);

  Result<std::optional<platform::FoundUpdate>> check() override;
  Status download(Progress progress) override;
  Status install() override;
  Status download_and_install(Progress progress) override;

 private:
  struct Release {
    std::string version, url, signature, notes, date;
    std::optional<std::uint64_t> size;
  };
  Result<std::shared_ptr<http::Client>> client();
  Result<std::optional<Release>> fetch_release();
  Status download_locked(const Progress& progress);

  UpdaterSettings settings_;
  std::mutex mu_;
  std::shared_ptr<http::Client> client_;
  std::optional<Release> found_;
  // Verified bytes waiting for install().
  std::optional<std::string> verified_;
};

}  // namespace tavrenlok::updater
