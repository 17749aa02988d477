// The common shape of a service command's row: the session service and one
// request record (`request`) handed to a module function.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "auth/auth_service.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

template <typename R, boost::asio::awaitable<Result<json::JsonText>> (*run)(auth::AuthService&, R)>
TaskHandler auth_and_request(AuthRef auth) {
  return with_context(std::move(auth), [](AuthRef auth, Call& c) -> boost::asio::awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto request, c.record<R>("request"));
    co_return co_await run(*auth, std::move(request));
  });
}

}  // namespace tavrenlok::shell
