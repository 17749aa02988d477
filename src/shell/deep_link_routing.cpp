// Deep-link routing: see deep_link_routing.h.
#include "shell/deep_link_routing.h"

#include <set>

#include "app_state/shell_state.h"
#include "auth/google_login.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "config/app_context.h"
#include "shell/window_treatment.h"

namespace tavrenlok::shell {

namespace {

// Byte limits, each inclusive. The first applies to the trimmed preview id. The second applies to
// each accepted Apple callback value before it is re-encoded. The third applies to the trimmed
// route given to store_pending_app_route.
constexpr size_t kMaxPreviewIdBytes = 512;
constexpr size_t kMaxAppleValueBytes = 12000;
constexpr size_t kMaxRouteBytes = 16384;

// A null registry and an unregistered type produce the same failure, so callers cannot tell the
// two cases apart.
template <typename T>
Result<std::shared_ptr<T>> state_of(const AppHandle& app) {
  auto value = app.registry ? app.registry->try_get<T>() : nullptr;
  if (!value) return fail("state not managed: the setup step has not registered it");
  return value;
}

// Hides the panels and brings "main" forward, then emits `event`.
void present(const AppHandle& app, std::string_view event) {
  platform::WindowShell& windows = *app.platform.windows;
  // The panels are hidden and main is raised even when main is absent; only the event is skipped
  // in that case.
  for (std::string_view panel : {"launcher", "menubar"})
    if (windows.has_window(panel)) windows.hide(panel);
  bring_main_window_forward(windows);
  if (windows.has_window("main")) windows.emit(event, json::JsonText::null());
}

// Three forms count as a preview link: host "all", or any host with path exactly "/all" or
// starting with "/all/". The comparison is exact, so "/allx" and host "All" do not match.
bool is_preview_form(const url::Url& link) {
  return link.host == "all" || link.path == "/all" || link.path.starts_with("/all/");
}

// A route the page cannot be given is lost, as a link it never received.
void store_route_or_log(const AppHandle& app, std::string_view route) {
  if (auto stored = store_pending_app_route(app, route); !stored)
    log::line("storing the page route failed: ", stored.error().text());
}

// The Google callback: the sign-in's outcome, then the route the interface
// needs for it, then the event.

void handle_google_callback(const AppHandle& app, const url::Url& link) {
  // When the registry has no AuthService, the outcome is an error carrying the lookup failure
  // text. The interface still gets its google-auth-callback event.
  auth::GoogleAuthCallback result;
  if (auto service = state_of<auth::AuthService>(app)) {
    result = auth::complete_google_callback(**service, link);
  } else {
    result.status = "error";
    result.message = service.error().text();
  }
  if (result.status == "signup_required") {
    url::QueryPairs pairs;
    if (result.email) pairs.emplace_back("email", *result.email);
    if (result.name) pairs.emplace_back("name", *result.name);
    std::string route = pairs.empty() ? "/signup" : "/signup?" + url::serialize_pairs(pairs);
    store_route_or_log(app, route);
  } else if (result.status == "pending_2fa") {
    store_route_or_log(app, kNative2faRoute);
  } else {
    // Every other status, success or error, stores no route and only raises main. The emit below
    // runs for every status.
    bring_main_window_forward(*app.platform.windows);
  }
  if (app.platform.windows->has_window("main"))
    app.platform.windows->emit("google-auth-callback", auth::serialize_google_auth_callback(result));
}

void handle_one(const AppHandle& app, const url::Url& link) {
  // The scheme must match exactly. Any other scheme returns silently, with nothing logged.
  if (link.scheme != config::kDeepLinkScheme) return;
  // A preview-form link without a valid preview value falls through to the host checks below. Its
  // host or path cannot satisfy them, so it ends unhandled.
  if (is_preview_form(link)) {
    if (auto value = url::query_param(link, "preview")) {
      if (auto id = valid_preview_id(*value)) {
        // Only the error text is logged on failure, never the id.
        if (auto stored = store_pending_preview_deep_link(app, std::move(*id)); !stored)
          log::line("storing the preview link failed: ", stored.error().text());
        return;
      }
    }
  }
  if (link.host == "apple-auth" && link.path == "/callback") {
    store_route_or_log(app, apple_callback_route(link));
    return;
  }
  if (link.host == "google-auth" && link.path == "/callback") handle_google_callback(app, link);
}

}  // namespace

std::optional<std::string> valid_preview_id(std::string_view value) {
  // Trimming comes before the checks. So " abc " is kept as "abc", and an all-whitespace value
  // becomes empty and is refused. The 512 limit counts bytes of the trimmed text.
  std::string_view id = text::trim_unicode_whitespace(value);
  if (id.empty() || id.size() > kMaxPreviewIdBytes || text::has_control_character(id))
    return std::nullopt;
  return std::string(id);
}

Status store_pending_preview_deep_link(const AppHandle& app, std::string id) {
  // The window check comes before the slot lookup. Without main, nothing is stored, no panel is
  // hidden and no event goes out.
  if (!app.platform.windows || !app.platform.windows->has_window("main"))
    return fail(std::string(kMainWindowUnavailable));
  TAV_TRY_ASSIGN(auto slot, state_of<PendingPreviewDeepLink>(app));
  TAV_TRY_STATUS(slot->store(std::move(id)));
  present(app, "preview-deep-link-pending");
  return {};
}

Status store_pending_app_route(const AppHandle& app, std::string_view route) {
  std::string_view trimmed = text::trim_unicode_whitespace(route);
  // The route is refused when it is empty after trimming, lacks a leading "/", starts with "//",
  // contains any backslash, exceeds 16384 bytes or holds a control character. For example, "
  // /all?x=1 " is kept as "/all?x=1".
  if (trimmed.empty() || !trimmed.starts_with("/") || trimmed.starts_with("//") ||
      trimmed.find('\\') != std::string_view::npos || trimmed.size() > kMaxRouteBytes ||
      text::has_control_character(trimmed))
    return fail(std::string(kInvalidRoute));
  // Validation runs first, so a bad route reports kInvalidRoute even when main is missing.
  if (!app.platform.windows || !app.platform.windows->has_window("main"))
    return fail(std::string(kMainWindowUnavailable));
  TAV_TRY_ASSIGN(auto slot, state_of<PendingAppRoute>(app));
  TAV_TRY_STATUS(slot->store(std::string(trimmed)));
  present(app, "app-route-pending");
  return {};
}

std::string apple_callback_route(const url::Url& link) {
  // Only these five names are kept; any other parameter, such as x=1, is dropped without error.
  static const std::set<std::string, std::less<>> kAccepted = {"id_token", "state", "code", "user",
                                                               "error"};
  url::QueryPairs accepted;
  std::set<std::string, std::less<>> seen;
  for (auto& [name, value] : url::query_pairs(link)) {
    if (!kAccepted.contains(name)) continue;
    // A repeated accepted name, an oversized value or a control character replaces the whole
    // callback with the fixed error route. The offending pair is not dropped on its own.
    if (seen.contains(name) || value.size() > kMaxAppleValueBytes ||
        text::has_control_character(value))
      return std::string(kInvalidAppleCallbackRoute);
    seen.insert(name);
    accepted.emplace_back(std::move(name), std::move(value));
  }
  // A link with no accepted parameter also yields the error route, so the caller always has some
  // route to store.
  if (accepted.empty()) return std::string(kInvalidAppleCallbackRoute);
  // Values are re-encoded here, so the route can outgrow its values. The test's two 6000-slash
  // values pass the value limit, but their encoded route exceeds 16384 bytes and
  // store_pending_app_route refuses it.
  return "/auth/apple/callback?" + url::serialize_pairs(accepted);
}

void handle_deep_link(const AppHandle& app, const std::vector<url::Url>& links) {
  // Without a window shell nothing is handled at all.
  if (!app.platform.windows) return;
  for (const url::Url& link : links) handle_one(app, link);
}

void handle_deep_link_texts(const AppHandle& app, const std::vector<std::string>& texts) {
  std::vector<url::Url> links;
  links.reserve(texts.size());
  for (const std::string& text : texts) {
    auto link = url::parse(text);
    // One unparsable element drops the whole list, including links before it, because handling
    // starts only after every element has parsed.
    if (!link) return;
    links.push_back(std::move(*link));
  }
  handle_deep_link(app, links);
}

void handle_deep_link_event(const AppHandle& app, std::string_view payload) {
  auto doc = json::parse(payload);
  // A parse failure or any non-array document is dropped, including an array followed by trailing
  // text.
  if (!doc || !doc->is_array()) return;
  std::vector<std::string> texts;
  for (const json::Json& element : *doc) {
    // A non-string element drops the whole list, just as an unparsable URL does.
    if (!element.is_string()) return;
    texts.push_back(element.get<std::string>());
  }
  handle_deep_link_texts(app, texts);
}

void subscribe_deep_links(const AppHandle& app) {
  platform::DeepLinks* links = app.platform.deep_links;
  if (!links) return;
  // The subscription is made first and the launch links are read second. A failed or empty read of
  // the launch links is skipped silently.
  links->subscribe([app](const std::vector<std::string>& urls) { handle_deep_link_texts(app, urls); });
  auto launch = links->launch_links();
  if (launch && !launch->empty()) handle_deep_link_texts(app, *launch);
}

}  // namespace tavrenlok::shell
