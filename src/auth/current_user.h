// The current user and the end of a session.
// - `get_current_user` fetches the signed-in user, keeps it as the cached
//   user (in memory and in the library's metadata) and answers it; when the
//   service cannot be asked, it answers the cached user instead.
// - `logout` tells the service the session ends, clears the session and the
//   cached user, and empties the local library, its outbox and the undo
//   history.
// - The library belongs to the user who signed in: whenever the service
//   names a different user than the library's cached one, the library is
//   emptied as logout empties it before that user's record is kept, so one
//   account's local changes never reach another. `ensure_library_owner` is
//   the check sync runs before its first push or pull after a sign-in.
// Thread-safety: independent coroutines; state goes through AuthService and
// the library's own locks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "auth/account_library.h"
#include "auth/auth_service.h"
#include "common/json.h"

namespace tavrenlok::auth {

boost::asio::awaitable<Result<json::JsonText>> get_current_user(AuthService& auth,
                                                                AccountLibrary& library);

boost::asio::awaitable<Result<json::JsonText>> logout(AuthService& auth, AccountLibrary& library);

// After a sign-in saved a new session (AuthService::owner_check_pending),
// fetches the signed-in user and empties the library when it belongs to
// another user; nothing to do otherwise. Fails with the texts of the
// session rule ("AUTH_REQUIRED", ...), of the answer, or of the clearing.
boost::asio::awaitable<Status> ensure_library_owner(AuthService& auth, AccountLibrary& library);

// What tells two users apart: the text (or integer) `_id`, else `id`, else
// the `email` text of a user record; none when the record has none of them.
std::optional<std::string> user_identity(const json::Json& user);

}  // namespace tavrenlok::auth
