// get_auth_status and save_session_token: see account_status.h.
#include "auth/account_status.h"

#include "common/text.h"

namespace tavrenlok::auth {

Result<json::JsonText> get_auth_status(AuthService& auth, AccountLibrary& library) {
  // A restored session counts as authenticated; otherwise any token already held does.
  TAV_TRY_ASSIGN(bool restored, auth.restore_session());
  bool authenticated = restored;
  if (!restored) {
    TAV_TRY_ASSIGN(auto token, auth.current_session_token());
    authenticated = token.has_value();
  }
  TAV_TRY_ASSIGN(auto in_memory, auth.cached_user());
  // The stored user is read every time, also when memory holds one.
  TAV_TRY_ASSIGN(auto stored, library.load_cached_user());
  // The user held in memory wins over the stored one, and with neither "user" is null. A failure
  // loading the stored row fails the whole status, even when memory holds a user.
  json::Json user = in_memory ? *in_memory : stored ? *stored : json::Json(nullptr);
  return json::OrderedWriter()
      .string("state", authenticated ? "authenticated" : "unauthenticated")
      .value("user", user)
      .finish();
}

Result<json::JsonText> save_session_token(AuthService& auth, std::string_view token) {
  std::string_view trimmed = text::trim_unicode_whitespace(token);
  // Example: "  \t " trims to nothing and fails before anything is saved.
  if (trimmed.empty()) return fail(std::string("Missing session token"));
  TAV_TRY_STATUS(auth.save_session(trimmed));
  return json::JsonText::null();
}

}  // namespace tavrenlok::auth
