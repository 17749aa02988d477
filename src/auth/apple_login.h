// Sign-in with Apple. The interface composes Apple's authorization address
// itself; `start_apple_login` only checks that it is a request of Apple's
// sign-in service for this program, naming the program's own redirect on
// the cloud service, and opens it in the browser. The browser flow comes
// back as a deep link that becomes an interface route (shell routing);
// the interface then hands the identity token to `login_with_apple`, which
// exchanges it for a session of the service, or keeps the service's
// temporary two-factor token for the second factor. That token never
// reaches the interface: the reply names the placeholder challenge.
// Thread-safety: independent calls; state goes through AuthService.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_service.h"
#include "common/json.h"
#include "platform/opener.h"

namespace tavrenlok::auth {

// The host of Apple's sign-in service and its only accepted path.
inline constexpr std::string_view kAppleSignInHost = "appleid.apple.com";
inline constexpr std::string_view kAppleAuthorizePath = "/auth/authorize";
// The program's client identifier at Apple's sign-in service.
inline constexpr std::string_view kAppleServiceId = "com.tavrenlok.desktop.signin.service";
// After the API base: the redirect Apple sends the browser to.
inline constexpr std::string_view kAppleRedirectPath = "/auth/apple/android/callback";

inline constexpr std::string_view kAppleInvalidUrl = "Apple sign-in returned an invalid authorization URL";
inline constexpr std::string_view kAppleUnsafeUrl = "Apple sign-in returned an unsafe authorization URL";
inline constexpr std::string_view kAppleInvalidParameters = "Apple sign-in authorization parameters are invalid";
inline constexpr std::string_view kAppleMissingCredentials = "Apple sign-in is missing credentials";

// Checks the address and opens it; answers {"status":"started"}. `opener`
// may be null (no system opener).
Result<json::JsonText> start_apple_login(const AuthService& auth, platform::Opener* opener,
                                         std::string_view authorization_url);

boost::asio::awaitable<Result<json::JsonText>> login_with_apple(AuthService& auth,
                                                                std::string identity_token,
                                                                std::string nonce,
                                                                std::optional<std::string> name);

}  // namespace tavrenlok::auth
