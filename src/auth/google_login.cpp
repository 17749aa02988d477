// Sign-in with Google: see google_login.h.
#include "auth/google_login.h"

#include "auth/auth_requests.h"
#include "common/log.h"
#include "common/text.h"
#include "config/app_context.h"

namespace tavrenlok::auth {

namespace {

// These are the three ways start_google_login refuses an address: no string under data.url, text
// that does not parse as a URL, or a scheme other than https.
constexpr std::string_view kNoAuthorizationUrl = "Google sign-in did not return an authorization URL";
constexpr std::string_view kInvalidAuthorizationUrl = "Google sign-in returned an invalid authorization URL";
constexpr std::string_view kUnsafeAuthorizationUrl = "Google sign-in returned an unsafe authorization URL";

// What the link asks for, or the failure text of the step that failed.
Result<GoogleAuthCallback> act_on_callback(AuthService& auth, const url::Url& link) {
  GoogleAuthCallback result;
  // The flags are checked in a fixed order: signupRequired, then pending2fa, then sessionId. A
  // link that carries both pending2fa and sessionId therefore keeps only the token and saves no
  // session. The value is not trimmed, so only the exact text "true" matches.
  if (callback_query_param(link, "signupRequired") == "true") {
    result.status = "signup_required";
    result.email = callback_query_param(link, "email");
    result.name = callback_query_param(link, "name");
  } else if (auto pending = callback_query_param(link, "pending2fa")) {
    // A failure to keep the token or save the session returns its error at once;
    // complete_google_callback then turns that error into an error record.
    TAV_TRY_STATUS(auth.set_pending_two_factor_token(std::move(*pending)));
    result.status = "pending_2fa";
  } else if (auto session = callback_query_param(link, "sessionId")) {
    TAV_TRY_STATUS(auth.save_session(*session));
    result.status = "success";
  } else {
    result.status = "error";
    // The link's own error text is used when present and not blank; otherwise
    // kInvalidGoogleResponse is used.
    result.message = callback_query_param(link, "error").value_or(std::string(kInvalidGoogleResponse));
  }
  return result;
}

GoogleAuthCallback error_callback(std::string message) {
  GoogleAuthCallback r;
  r.status = "error";
  r.message = std::move(message);
  return r;
}

}  // namespace

json::JsonText serialize_google_auth_callback(const GoogleAuthCallback& c) {
  json::OrderedWriter w;
  w.string("status", c.status);
  if (c.email) w.string("email", *c.email);
  if (c.name) w.string("name", *c.name);
  if (c.message) w.string("message", *c.message);
  return w.finish();
}

std::optional<std::string> callback_query_param(const url::Url& link, std::string_view name) {
  auto value = url::query_param(link, name);
  // Blankness is judged on the trimmed value, but the untrimmed value is returned. For example,
  // "%20x%20" yields " x ".
  if (!value || text::trim_unicode_whitespace(*value).empty()) return std::nullopt;
  return value;
}

std::string google_callback_link(std::string_view state) {
  // serialize_pairs encodes the state, so the whole state arrives back as a single query value.
  return std::string(config::kDeepLinkScheme) + "://google-auth/callback?" +
         url::serialize_pairs({{"state", std::string(state)}});
}

GoogleAuthCallback complete_google_callback(AuthService& auth, const url::Url& link,
                                            std::chrono::steady_clock::time_point now) {
  GoogleAuthCallback result;
  auto state = url::query_param(link, "state");
  // When the link has no state, an empty one is passed, and the tests show an empty state is never
  // accepted. The !state check below refuses such a link either way.
  auto requested = auth.finish_google_sign_in(state.value_or(""), now);
  if (!requested) {
    result = error_callback(requested.error().text());
  } else if (!*requested || !state) {
    result = error_callback(std::string(kUnrequestedGoogleCallback));
  } else {
    auto acted = act_on_callback(auth, link);
    result = acted ? std::move(*acted) : error_callback(acted.error().text());
  }
  // Every outcome is stored, including errors, so the interface can take it later. If storing
  // fails, the record becomes an error naming that failure and is stored again; a second failure
  // is only logged, and the record is still returned.
  if (auto stored = auth.store_google_auth_callback(result); !stored) {
    result = error_callback(stored.error().text());
    // The page still hears of the failure through the answer.
    if (auto again = auth.store_google_auth_callback(result); !again)
      log::line("storing the sign-in callback failed: ", again.error().text());
  }
  return result;
}

boost::asio::awaitable<Result<json::JsonText>> start_google_login(AuthService& auth,
                                                                  platform::Opener& opener) {
  // Beginning a new sign-in replaces any earlier pending one, as the last test shows.
  auto state = auth.begin_google_sign_in(std::chrono::steady_clock::now());
  if (!state) co_return fail(state.error());
  // Any failure before the browser opens ends the sign-in it began.
  struct Cancel {
    AuthService& auth;
    std::string state;
    bool keep = false;
    ~Cancel() {
      if (!keep) auth.cancel_google_sign_in(state);
    }
  } cancel{auth, *state};

  http::Request request = http::Request::get(
      auth.api_url("/auth/google/login") + "?" +
      url::serialize_pairs({{"redirect", google_callback_link(*state)}}));
  auto answer = co_await auth.http_client().send(std::move(request));
  if (!answer) co_return fail(answer.error());
  auto body = read_auth_response(*answer);
  if (!body) co_return fail(body.error());

  const Json* address = nullptr;
  // Only a string at data.url is accepted. A top-level "url" or a non-string value gives
  // kNoAuthorizationUrl.
  if (body->is_object() && body->contains("data") && (*body)["data"].is_object() &&
      (*body)["data"].contains("url") && (*body)["data"]["url"].is_string())
    address = &(*body)["data"]["url"];
  if (!address) co_return fail(std::string(kNoAuthorizationUrl));
  auto parsed = url::parse(address->get_ref<const std::string&>());
  if (!parsed) co_return fail(std::string(kInvalidAuthorizationUrl));
  if (parsed->scheme != "https") co_return fail(std::string(kUnsafeAuthorizationUrl));
  if (auto opened = opener.open_url(parsed->serialize()); !opened) co_return fail(opened.error());
  cancel.keep = true;
  co_return json::OrderedWriter().string("status", "started").finish();
}

Result<json::JsonText> take_pending_google_auth_callback(AuthService& auth) {
  // Taking the record removes it, so a second call answers null until another callback is stored.
  TAV_TRY_ASSIGN(auto record, auth.take_google_auth_callback());
  if (!record) return json::JsonText::null();
  return serialize_google_auth_callback(*record);
}

}  // namespace tavrenlok::auth
