// The account commands: sign-in by e-mail code, account creation, the
// second factor, the session handed over by the interface, the session
// state, the current user and logout, sign-in with Apple and Google, and
// the account's security settings. Each handler decodes its inputs in
// the order of the command table and calls the account module.
#include <boost/asio/awaitable.hpp>

#include "auth/account_security.h"
#include "auth/account_status.h"
#include "auth/apple_login.h"
#include "auth/auth_service.h"
#include "auth/canonical_account_library.h"
#include "auth/current_user.h"
#include "auth/email_login.h"
#include "auth/google_login.h"
#include "auth/two_factor.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

namespace {

using boost::asio::awaitable;

// The one input of a security command, by the shape it takes; null for
// the commands that take none.
Result<json::Json> security_argument(Call& c, auth::SecurityCommand::Argument shape) {
  using Arg = auth::SecurityCommand::Argument;
  // Each argument shape reads its own key: Code reads the text `code`, Sessions reads a list of
  // texts under `sessions`, and PatId reads the raw value under `patId`. A decode failure ends the
  // function through TAV_TRY_ASSIGN, so no request body is built from a half-read call.
  switch (shape) {
    // None and EmptyObject both fall through to JSON null. Any difference between them is up to
    // security_request_body, which also receives the command row with its shape.
    case Arg::None:
    case Arg::EmptyObject:
      break;
    case Arg::Code: {
      TAV_TRY_ASSIGN(auto code, c.text("code"));
      return json::Json(std::move(code));
    }
    case Arg::Sessions: {
      TAV_TRY_ASSIGN(auto sessions, c.texts("sessions"));
      return json::Json(std::move(sessions));
    }
    case Arg::PatId:
      return c.value("patId");
  }
  // Reached only by the two shapes that read no input.
  return json::Json(nullptr);
}

}  // namespace

// Synchronous rows (add_sync) return their Reply at once. Task rows (add_task) are coroutines
// wrapped by with_context, which hands them the captured context as their first parameter instead
// of relying on the lambda's captures.
void add_account_commands(CommandTable& t, AuthAndLibrary context) {
  using Context = AuthAndLibrary;
  // Most rows need only the session service, so they hold this handle rather than the whole
  // context.
  AuthRef auth = context.auth;
  t.add_sync("get_auth_status", [context](Call&) -> Reply {
    // Status, current user and logout also reach the library, through a CanonicalAccountLibrary
    // built on each call from the shared library database.
    auth::CanonicalAccountLibrary library(*context.library);
    return auth::get_auth_status(*context.auth, library);
  });

  t.add_task("get_current_user", with_context(context, [](Context ctx, Call&) -> awaitable<Reply> {
    auth::CanonicalAccountLibrary library(*ctx.library);
    co_return co_await auth::get_current_user(*ctx.auth, library);
  }));

  t.add_task("logout", with_context(context, [](Context ctx, Call&) -> awaitable<Reply> {
    auth::CanonicalAccountLibrary library(*ctx.library);
    co_return co_await auth::logout(*ctx.auth, library);
  }));

  t.add_sync("save_session_token", [auth](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto token, c.text("token"));
    return auth::save_session_token(*auth, token);
  });

  // Inputs are decoded in order. TAV_CO_TRY_ASSIGN is the coroutine form, so a missing or mistyped
  // key ends the task with its decode error before any request is sent.
  t.add_task("initiate_email_login", with_context(auth, [](AuthRef auth, Call& c) -> awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto email, c.text("email"));
    co_return co_await auth::initiate_email_login(*auth, std::move(email));
  }));

  t.add_task("verify_email_login", with_context(auth, [](AuthRef auth, Call& c) -> awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto email, c.text("email"));
    TAV_CO_TRY_ASSIGN(auto code, c.text("verificationToken"));
    co_return co_await auth::verify_email_login(*auth, std::move(email), std::move(code));
  }));

  t.add_task("create_new_user", with_context(auth, [](AuthRef auth, Call& c) -> awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto email, c.text("email"));
    TAV_CO_TRY_ASSIGN(auto name, c.text("name"));
    // The picture may be absent, so it is decoded with opt_text while email and name are required.
    TAV_CO_TRY_ASSIGN(auto picture, c.opt_text("picture"));
    co_return co_await auth::create_new_user(*auth, std::move(email), std::move(name),
                                             std::move(picture));
  }));

  t.add_task("verify_totp", with_context(auth, [](AuthRef auth, Call& c) -> awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto challenge, c.text("challenge"));
    TAV_CO_TRY_ASSIGN(auto code, c.text("code"));
    co_return co_await auth::verify_totp(*auth, std::move(challenge), std::move(code));
  }));

  t.add_task("recover_totp", with_context(auth, [](AuthRef auth, Call& c) -> awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto challenge, c.text("challenge"));
    // Recovery takes the same challenge as verify_totp, but with a backup code under `backupCode`
    // instead of the current code.
    TAV_CO_TRY_ASSIGN(auto code, c.text("backupCode"));
    co_return co_await auth::recover_totp(*auth, std::move(challenge), std::move(code));
  }));

  t.add_sync("start_apple_login", [auth](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto address, c.text("authorizationUrl"));
    // The authorization URL goes to the account module together with the app's system opener,
    // which opens it.
    return auth::start_apple_login(*auth, c.app().opener, address);
  });

  t.add_task("login_with_apple", with_context(auth, [](AuthRef auth, Call& c) -> awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto token, c.text("identityToken"));
    TAV_CO_TRY_ASSIGN(auto nonce, c.text("nonce"));
    TAV_CO_TRY_ASSIGN(auto name, c.opt_text("name"));
    co_return co_await auth::login_with_apple(*auth, std::move(token), std::move(nonce),
                                              std::move(name));
  }));

  // Adds one task row for each entry of security_commands(), registered under that entry's name.
  for (const auth::SecurityCommand& command : auth::security_commands()) {
    // The row is found again by the call's name: a coroutine lambda keeps
    // no captures.
    t.add_task(command.name, with_context(auth, [](AuthRef auth, Call& c) -> awaitable<Reply> {
      // The lookup is reached only through a row registered under command.name, so the call's own
      // command name finds the same entry again.
      const auth::SecurityCommand& command = *auth::find_security_command(c.command());
      TAV_CO_TRY_ASSIGN(json::Json argument, security_argument(c, command.argument));
      // The module works out from the entry and the decoded argument whether a request body is
      // sent at all.
      std::optional<json::Json> body = auth::security_request_body(command, argument);
      co_return co_await auth::run_security_command(*auth, command, std::move(body));
    }));
  }

  t.add_task("start_google_login", with_context(auth, [](AuthRef auth, Call& c) -> awaitable<Reply> {
    // Without a system opener the command fails here, before the account module starts any Google
    // sign-in.
    if (!c.app().opener) co_return fail(std::string("No system opener is available"));
    co_return co_await auth::start_google_login(*auth, *c.app().opener);
  }));

  // Hands back whatever Google sign-in callback the account module holds pending.
  t.add_sync("take_pending_google_auth_callback",
             [auth](Call&) -> Reply { return auth::take_pending_google_auth_callback(*auth); });
}

}  // namespace tavrenlok::shell
