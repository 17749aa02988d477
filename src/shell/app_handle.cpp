// The application-handle slot: see app_handle.h.
#include "shell/app_handle.h"

#include <mutex>

namespace tavrenlok::shell {

namespace {

// Both live in function-local statics, so they are built on first use whatever the static
// initialisation order is.
std::mutex& slot_mutex() {
  static std::mutex mu;
  return mu;
}

std::optional<AppHandle>& slot() {
  static std::optional<AppHandle> value;
  return value;
}

}  // namespace

// The check and the store happen under one lock, so two racing callers cannot both find the slot
// empty and the first value wins.
bool store_app_handle(AppHandle handle) {
  std::lock_guard lk(slot_mutex());
  if (slot()) return false;
  slot() = handle;
  return true;
}

std::optional<AppHandle> app_handle() {
  std::lock_guard lk(slot_mutex());
  return slot();
}

void clear_app_handle() {
  std::lock_guard lk(slot_mutex());
  slot().reset();
}

}  // namespace tavrenlok::shell
