// The interface permissions: which of the window shell's own operations a
// page may call, and from which window. A shell operation is called by a
// name of the form "shell:<facility>.<operation>"; every grant is the
// same: from the program's own pages, in any of the five windows by exact
// label, with no restriction on arguments. Everything not granted is
// refused with "Command NAME not allowed by ACL", as is any call from a page
// that is not the program's own. The program's own commands from its own
// pages are outside the table.
// Thread-safety: constant data and pure functions.
#pragma once

#include <span>
#include <string_view>

#include "common/result.h"

namespace tavrenlok::config {

inline constexpr std::string_view kShellOperationPrefix = "shell:";

// Whether `name` names a shell operation rather than one of the program's
// own commands.
bool is_shell_operation(std::string_view name);

// The granted shell operations (103), sorted.
std::span<const std::string_view> granted_shell_operations();

// The five window labels every grant names.
std::span<const std::string_view> granted_window_labels();

// Decides one call: `own_page` tells whether the calling page is one of
// the program's own. Fails with the refusal text.
Status check_call(std::string_view name, std::string_view window_label, bool own_page);

}  // namespace tavrenlok::config
