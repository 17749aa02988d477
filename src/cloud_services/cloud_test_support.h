// Test helpers of the cloud-service tests: request records read from JSON
// text as the dispatcher reads them, a signed-in session on the fake
// service, and a session service whose client gives up quickly.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "auth/auth_test_support.h"
#include "common/json.h"

namespace tavrenlok::cloud_services::testing {

// The record R read from `text`, as a command's `request` argument.
template <typename R>
Result<R> record(std::string_view text) {
  auto doc = json::parse_strict(text);
  EXPECT_TRUE(doc) << text;
  if (!doc) return fail(doc.error());
  return R::decode(*doc, doc->value);
}

// Signs a user in on the fake service and hands the session to `auth`;
// answers the session token.
inline std::string sign_in(auth::testing::Harness& h, auth::AuthService& auth,
                           const std::string& email = "ann@example.org") {
  auto user = h.user(email);
  std::string token = fake_cloud::sign_in_directly(h.server, user);
  EXPECT_TRUE(auth.save_session(token));
  return token;
}

// A session service on the harness's server and store whose requests time
// out (and whose transfers stall out) after `timeout`.
inline std::shared_ptr<auth::AuthService> quick_service(auth::testing::Harness& h,
                                                        std::chrono::milliseconds timeout) {
  auto endpoints = auth::resolve_cloud_endpoints(h.server.api_base());
  EXPECT_TRUE(endpoints);
  http::ClientOptions options;
  options.timeout = timeout;
  options.allow_http = true;
  auto client = http::Client::create(options);
  EXPECT_TRUE(client);
  return std::make_shared<auth::AuthService>(*client, h.store, *endpoints);
}

}  // namespace tavrenlok::cloud_services::testing
