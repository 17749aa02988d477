// Sign-in with Apple: see apple_login.h.
#include "auth/apple_login.h"

#include "auth/auth_requests.h"
#include "auth/email_login.h"
#include "common/text.h"
#include "common/url.h"

namespace tavrenlok::auth {

namespace {

// Each of client_id, redirect_uri (the API base followed by kAppleRedirectPath), response_type and
// response_mode must be present and equal exactly; state must start with "web." and nonce must be
// non-empty. A missing parameter fails like a wrong one.
bool authorization_parameters_valid(const AuthService& auth, const url::Url& u) {
  auto equals = [&](std::string_view name, std::string_view expected) {
    auto value = url::query_param(u, name);
    return value && *value == expected;
  };
  if (!equals("client_id", kAppleServiceId)) return false;
  if (!equals("redirect_uri", auth.api_url(kAppleRedirectPath))) return false;
  if (!equals("response_type", "code id_token")) return false;
  if (!equals("response_mode", "form_post")) return false;
  auto state = url::query_param(u, "state");
  if (!state || !state->starts_with("web.")) return false;
  auto nonce = url::query_param(u, "nonce");
  return nonce && !nonce->empty();
}

}  // namespace

Result<json::JsonText> start_apple_login(const AuthService& auth, platform::Opener* opener,
                                         std::string_view authorization_url) {
  // The checks run in order: parse, then scheme, host and path, then parameters, then the opener,
  // so an address that cannot be parsed reports invalid rather than unsafe.
  auto u = url::parse(authorization_url);
  if (!u) return fail(std::string(kAppleInvalidUrl));
  // Only https to exactly kAppleSignInHost with exactly the authorize path passes; an address
  // without a host is unsafe.
  if (u->scheme != "https" || !u->host || *u->host != kAppleSignInHost ||
      u->path != kAppleAuthorizePath)
    return fail(std::string(kAppleUnsafeUrl));
  if (!authorization_parameters_valid(auth, *u)) return fail(std::string(kAppleInvalidParameters));
  if (!opener) return fail(std::string("No system opener is available"));
  // The parsed address is serialized again and that text is opened, not the caller's; an opener
  // failure is returned as it is.
  TAV_TRY_STATUS(opener->open_url(u->serialize()));
  return json::OrderedWriter().string("status", "started").finish();
}

boost::asio::awaitable<Result<json::JsonText>> login_with_apple(AuthService& auth,
                                                                std::string identity_token,
                                                                std::string nonce,
                                                                std::optional<std::string> name) {
  // A token or nonce that is blank after Unicode trimming fails before any request; the untrimmed
  // values are what is sent.
  if (text::trim_unicode_whitespace(identity_token).empty() ||
      text::trim_unicode_whitespace(nonce).empty())
    co_return fail(std::string(kAppleMissingCredentials));

  // Sent through the plain HTTP client without send_with_session, since this call is what obtains
  // a session.
  http::Request request = http::Request::post(auth.api_url("/auth/apple/login"));
  request.json(Json{{"identityToken", identity_token},
                    {"nonce", nonce},
                    {"name", name ? Json(*name) : Json(nullptr)}});
  auto answer = co_await auth.http_client().send(std::move(request));
  if (!answer) co_return fail(answer.error());
  auto body = read_auth_response(*answer);
  if (!body) co_return fail(body.error());

  std::optional<std::string> session_id = answer_session_id(*body);
  std::optional<std::string> temp_token = answer_temp_token(*body);
  // The session is saved before the two-factor token is kept; a failure saving the session returns
  // before the token is stored.
  if (session_id) {
    if (auto saved = auth.save_session(*session_id); !saved) co_return fail(saved.error());
  }
  if (temp_token) {
    if (auto kept = auth.set_pending_two_factor_token(std::move(*temp_token)); !kept)
      co_return fail(kept.error());
  }

  AuthResponse r;
  r.status = answer_status(*body, "success");
  // For "pending_2fa" the data is only the placeholder challenge, so the interface never sees the
  // service's temporary token.
  if (r.status == "pending_2fa")
    r.data = Json{{"temp_token", std::string(kTwoFactorChallenge)}};
  else
    r.data = without_temp_tokens(*body);  // whatever the status, the token stays here
  r.message = answer_message(*body);
  r.session_id = std::move(session_id);
  co_return serialize_auth_response(r);
}

}  // namespace tavrenlok::auth
