// E-mail sign-in and account creation: the three commands that post to the
// API base followed by "/login" without a session (initiate, verify, create
// user), and the EmailLoginResult they answer with. A verification that the
// service answers with a temporary two-factor token keeps that token in the
// session service and shows the interface only the placeholder challenge.
// Thread-safety: each command is an independent coroutine; state goes
// through AuthService.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_service.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::auth {

// What the interface is shown instead of the service's temporary token.
inline constexpr std::string_view kTwoFactorChallenge = "native-2fa-challenge";

// The build's client code, sent only with initiate_email_login.
std::string_view client_auth_code();

struct EmailLoginResult {
  std::string status;
  bool requires_two_factor = false;
  std::optional<std::string> temp_token;
  std::optional<std::string> message;
  std::optional<std::string> session_id;
};

// {"status","requiresTwoFactor","tempToken"|null,"message"|null,"sessionId"?}
json::JsonText serialize_email_login_result(const EmailLoginResult& r);

// The trimmed address when it holds an "@" and is at most 320 bytes long;
// else "Enter a valid email address".
Result<std::string> validate_email(std::string_view email);

boost::asio::awaitable<Result<json::JsonText>> initiate_email_login(AuthService& auth,
                                                                    std::string email);
boost::asio::awaitable<Result<json::JsonText>> verify_email_login(AuthService& auth,
                                                                  std::string email,
                                                                  std::string verification_token);
boost::asio::awaitable<Result<json::JsonText>> create_new_user(AuthService& auth,
                                                               std::string email, std::string name,
                                                               std::optional<std::string> picture);

}  // namespace tavrenlok::auth
