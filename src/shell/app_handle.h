// The process-wide slot of the application handle, for native callbacks
// that receive no handle of their own (the quit guard). Filled once by the
// setup step; the first value stays, later ones are dropped, until the
// owner of the registry empties the slot before the registry goes.
// Thread-safety: any thread.
#pragma once

#include <optional>

#include "ws_sync/app_handle.h"

namespace tavrenlok::shell {

using ws_sync::AppHandle;

// Answers whether `handle` was stored (false when the slot was full).
bool store_app_handle(AppHandle handle);

std::optional<AppHandle> app_handle();

// Empties the slot: the registry it points at is about to be destroyed.
void clear_app_handle();

}  // namespace tavrenlok::shell
