// get_permanent_copy: reads ("download", "view", sent as "get"), creates
// or otherwise handles the copy the service keeps of a bookmarked page.
// Its own request (a 402 is an ordinary failure here) with the session.
// Thread-safety: stateless; any number may run at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "auth/auth_service.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::cloud_services {

struct PermanentCopyRequest {
  std::string bookmark_id;
  std::string operation;
  static Result<PermanentCopyRequest> decode(const json::Document& doc, const json::Json& v);
};

// {"status":"success","data": ...} or an error text.
boost::asio::awaitable<Result<json::JsonText>> get_permanent_copy(auth::AuthService& auth,
                                                                  PermanentCopyRequest request);

}  // namespace tavrenlok::cloud_services
