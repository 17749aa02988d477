// Links of the program's own scheme, turned into what the main window acts
// on: a preview link keeps a library item id for the interface to fetch,
// the Apple sign-in callback becomes an interface route, and the Google
// sign-in callback completes the sign-in natively (see auth/google_login.h)
// and routes to sign-up or the second factor when needed. Anything else
// (another scheme, an unknown host or path, a malformed list) is dropped
// without a word: links may carry tokens, so none is ever logged or put in
// an error text.
//
// The pending route and preview id wait in their state objects until the
// interface takes them; "preview-deep-link-pending" and "app-route-pending"
// tell it to, "google-auth-callback" carries the sign-in outcome. Events
// go out only while the window "main" exists.
//
// Thread-safety: links are handled on the thread that delivers them, one
// list at a time in order; each state object is locked only while its value
// is replaced, and window calls and events come after the lock is released.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/url.h"
#include "shell/app_handle.h"

namespace tavrenlok::shell {

inline constexpr std::string_view kMainWindowUnavailable = "The Tavrenlok main window is unavailable";
inline constexpr std::string_view kInvalidRoute = "A valid internal Tavrenlok route is required";
inline constexpr std::string_view kInvalidAppleCallbackRoute = "/auth/apple/callback?error=invalid_callback";
inline constexpr std::string_view kNative2faRoute = "/2fa-verify?token=native-2fa-challenge";

// Keeps `id` (validated by the caller) as the pending preview, hides the
// launcher and the menu-bar panel, brings "main" forward and emits
// "preview-deep-link-pending".
Status store_pending_preview_deep_link(const AppHandle& app, std::string id);

// Trims and validates `route`, keeps it as the pending route, hides the
// launcher and the menu-bar panel, brings "main" forward and emits
// "app-route-pending".
Status store_pending_app_route(const AppHandle& app, std::string_view route);

// The item id of a preview link, trimmed, when it is 1..512 bytes with no
// control character.
std::optional<std::string> valid_preview_id(std::string_view value);

// The interface route for an Apple sign-in callback link.
std::string apple_callback_route(const url::Url& link);

// Handles each link in order; never fails.
void handle_deep_link(const AppHandle& app, const std::vector<url::Url>& links);

// A list as the platform delivers it: handled only when every element is
// an absolute URL; otherwise the whole list is dropped.
void handle_deep_link_texts(const AppHandle& app, const std::vector<std::string>& links);

// The event payload: the JSON text of an array of URL strings, read
// strictly as a whole; anything else is dropped.
void handle_deep_link_event(const AppHandle& app, std::string_view payload);

// The setup step's part: subscribes to the links that arrive while the
// program runs, then handles the links of the launch (a failure to read
// them is ignored).
void subscribe_deep_links(const AppHandle& app);

}  // namespace tavrenlok::shell
