// The one road of most cloud-service commands to the service: an
// authenticated JSON POST (cloud_api_post) that takes the user's session,
// turns a 401 into "AUTH_REQUIRED" (clearing the session) and a 402 into
// "SUBSCRIPTION_REQUIRED", and hands every other answer back with its body;
// plus what every such command uses to turn an answer into its result: the
// error text of a failed answer (api_error_message) and the FileServiceResult
// record of the file-management and backup commands.
// Commands that need another method or body form (a GET with a query, a
// multipart upload) build their own request and send it with
// auth::send_with_session, which applies the same session rules.
// Thread-safety: stateless; any number of requests may run at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "auth/auth_service.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::cloud_services {

inline constexpr std::string_view kSubscriptionRequired = "SUBSCRIPTION_REQUIRED";

struct CloudAnswer {
  int status = 0;
  json::Json body;  // an empty object when the body was empty or not JSON
  bool success() const { return status >= 200 && status <= 299; }
};

// POSTs `body` as JSON to the API base followed by `path` with the session.
// Fails with the session's texts ("AUTH_REQUIRED", ...), the client's text
// when no answer arrived, "SUBSCRIPTION_REQUIRED" for 402, and the client's
// text for a 2xx answer whose body could not be read whole. Sends exactly
// one request.
boost::asio::awaitable<Result<CloudAnswer>> cloud_api_post(auth::AuthService& auth,
                                                           std::string_view path, json::Json body);

// cloud_api_post for commands that take only a 2xx answer: answers its
// body; any other answer fails with api_error_message(status, body,
// `fallback`).
boost::asio::awaitable<Result<json::Json>> cloud_api_post_ok(auth::AuthService& auth, std::string_view path,
                                                             json::Json body, std::string_view fallback);

// The error text of a failed answer: the body's "error" text (an "error"
// that is not a text gives the fallback form), else its "message" text, else
// `fallback` followed by " (<code> <reason>)".
std::string api_error_message(int status, const json::Json& body, std::string_view fallback);

// {"status": the body's "status" text or "success", "data": the body's
// "data" when present (left out when `with_data` is false)}.
json::JsonText file_service_result(const json::Json& body, bool with_data = true);

}  // namespace tavrenlok::cloud_services
