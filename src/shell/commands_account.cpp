// The account commands: sign-in by e-mail code, account creation, the
// second factor, the session handed over by the interface, the session
// state, the current user and logout. Each handler decodes its inputs in
// the order of the command table and calls the account module.
#include <boost/asio/awaitable.hpp>

#include "auth/account_status.h"
#include "auth/auth_service.h"
#include "auth/canonical_account_library.h"
#include "auth/current_user.h"
#include "auth/email_login.h"
#include "auth/two_factor.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

namespace {

using boost::asio::awaitable;
using cloud_data::CanonicalDatabase;

}  // namespace

void add_account_commands(CommandTable& t) {
  t.add_sync("get_auth_status", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto auth, c.state<auth::AuthService>("state"));
    TAV_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("database"));
    auth::CanonicalAccountLibrary library(*db);
    return auth::get_auth_status(*auth, library);
  });

  t.add_task("get_current_user", [](Call& c) -> awaitable<Reply> {
    auto auth = c.state<auth::AuthService>("state");
    if (!auth) co_return fail(auth.error());
    auto db = c.state<CanonicalDatabase>("database");
    if (!db) co_return fail(db.error());
    auth::CanonicalAccountLibrary library(**db);
    co_return co_await auth::get_current_user(**auth, library);
  });

  t.add_task("logout", [](Call& c) -> awaitable<Reply> {
    auto auth = c.state<auth::AuthService>("state");
    if (!auth) co_return fail(auth.error());
    auto db = c.state<CanonicalDatabase>("database");
    if (!db) co_return fail(db.error());
    auth::CanonicalAccountLibrary library(**db);
    co_return co_await auth::logout(**auth, library);
  });

  t.add_sync("save_session_token", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto auth, c.state<auth::AuthService>("state"));
    TAV_TRY_ASSIGN(auto token, c.text("token"));
    return auth::save_session_token(*auth, token);
  });

  t.add_task("initiate_email_login", [](Call& c) -> awaitable<Reply> {
    auto auth = c.state<auth::AuthService>("state");
    if (!auth) co_return fail(auth.error());
    auto email = c.text("email");
    if (!email) co_return fail(email.error());
    co_return co_await auth::initiate_email_login(**auth, std::move(*email));
  });

  t.add_task("verify_email_login", [](Call& c) -> awaitable<Reply> {
    auto auth = c.state<auth::AuthService>("state");
    if (!auth) co_return fail(auth.error());
    auto email = c.text("email");
    if (!email) co_return fail(email.error());
    auto code = c.text("verificationToken");
    if (!code) co_return fail(code.error());
    co_return co_await auth::verify_email_login(**auth, std::move(*email), std::move(*code));
  });

  t.add_task("create_new_user", [](Call& c) -> awaitable<Reply> {
    auto auth = c.state<auth::AuthService>("state");
    if (!auth) co_return fail(auth.error());
    auto email = c.text("email");
    if (!email) co_return fail(email.error());
    auto name = c.text("name");
    if (!name) co_return fail(name.error());
    auto picture = c.opt_text("picture");
    if (!picture) co_return fail(picture.error());
    co_return co_await auth::create_new_user(**auth, std::move(*email), std::move(*name),
                                             std::move(*picture));
  });

  t.add_task("verify_totp", [](Call& c) -> awaitable<Reply> {
    auto auth = c.state<auth::AuthService>("state");
    if (!auth) co_return fail(auth.error());
    auto challenge = c.text("challenge");
    if (!challenge) co_return fail(challenge.error());
    auto code = c.text("code");
    if (!code) co_return fail(code.error());
    co_return co_await auth::verify_totp(**auth, std::move(*challenge), std::move(*code));
  });

  t.add_task("recover_totp", [](Call& c) -> awaitable<Reply> {
    auto auth = c.state<auth::AuthService>("state");
    if (!auth) co_return fail(auth.error());
    auto challenge = c.text("challenge");
    if (!challenge) co_return fail(challenge.error());
    auto code = c.text("backupCode");
    if (!code) co_return fail(code.error());
    co_return co_await auth::recover_totp(**auth, std::move(*challenge), std::move(*code));
  });
}

}  // namespace tavrenlok::shell
