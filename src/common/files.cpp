// Private user-data folders and files: see files.h.
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tavrenlok::files {

namespace {

Error errno_error(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

Status ensure_private_directory(const std::string& path) {
  if (path.empty()) return fail("empty folder path");
  std::filesystem::path p(path);
  std::string current;
  for (const auto& part : p) {
    if (current.empty() && part == "/") {
      current = "/";
      continue;
    }
    if (!current.empty() && current.back() != '/') current += '/';
    current += part.string();
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(errno_error("Unable to create folder", current));
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail(errno_error("Unable to read folder", path));
  if (!S_ISDIR(st.st_mode)) return fail("Not a folder: " + path);
  if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
    return fail(errno_error("Unable to protect folder", path));
  return {};
}

Status ensure_private_database_file(const std::string& path) {
  // Never open an existing database file here: SQLite may hold it already,
  // and closing any descriptor of a file drops every POSIX lock the process
  // holds on it. Without those locks another process that opens the database
  // once (a backup tool, the sqlite3 shell, a second start) takes the file
  // for its own, checkpoints and deletes the live write-ahead log, and the
  // changes written after that are lost at the next crash. So the file is
  // created only when missing (then nobody here holds it) and the modes are
  // set by path, which opens nothing.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
  else if (errno != EEXIST)
    return fail(errno_error("Unable to create file", path));
  for (const std::string& f : {path, path + "-wal", path + "-shm"}) {
    struct stat st{};
    if (::stat(f.c_str(), &st) != 0) continue;
    if ((st.st_mode & 0777) != 0600 && ::chmod(f.c_str(), 0600) != 0)
      return fail(errno_error("Unable to protect file", f));
  }
  return {};
}

Result<std::string> user_data_folder(const std::string& identifier) {
  std::string base = env("XDG_DATA_HOME");
  if (base.empty() || base.front() != '/') {
    std::string home = env("HOME");
    if (home.empty()) return fail("HOME is not set");
    base = home + "/.local/share";
  }
  return base + "/" + identifier;
}

Result<std::string> user_config_folder() {
  std::string base = env("XDG_CONFIG_HOME");
  if (!base.empty() && base.front() == '/') return base;
  std::string home = env("HOME");
  if (home.empty()) return fail("HOME is not set");
  return home + "/.config";
}

}  // namespace tavrenlok::files
