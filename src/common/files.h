// Private folders and files for user data: the data folder and the library
// folders are created 0700 and database files are kept 0600, whatever the
// umask says.
// Thread-safety: reentrant.
#pragma once

#include <string>

#include "common/result.h"

namespace tavrenlok::files {

// Creates `path` and its missing parents (0700 for the ones it creates) and
// makes `path` itself 0700.
Status ensure_private_directory(const std::string& path);

// Creates `path` empty when missing and makes it 0600; the same for the
// SQLite companions "-wal" and "-shm" when they exist. An existing file is
// never opened, so this is safe while SQLite holds the database (closing a
// descriptor of it would drop the process's locks on it).
Status ensure_private_database_file(const std::string& path);

// $XDG_DATA_HOME (or $HOME/.local/share) joined with `identifier`.
Result<std::string> user_data_folder(const std::string& identifier);

// $XDG_CONFIG_HOME, or $HOME/.config.
Result<std::string> user_config_folder();

}  // namespace tavrenlok::files
