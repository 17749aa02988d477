// A command call being decoded and run: the arguments a handler takes, each
// with the exact error text the interface receives when it is missing or
// malformed. A handler takes them in the order of the command table; the
// first failure is the answer. What a handler works on besides its
// arguments (databases, the session service) it gets from its group's
// context, never from the call.
// Thread-safety: a Call belongs to the one thread or task running it.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/decode.h"
#include "platform/platform.h"
#include "shell/invocation.h"

namespace tavrenlok::shell {

class Call {
 public:
  Call(Invocation inv, platform::Platform platform) : inv_(std::move(inv)), platform_(platform) {}

  const std::string& command() const { return inv_.command; }
  // The calling window's label.
  const std::string& window_label() const { return inv_.window_label; }
  // The application handle: the platform's window and event operations.
  const platform::Platform& app() const { return platform_; }

  Result<std::string> text(std::string_view key) const { return arg(key, decode::text); }
  Result<std::optional<std::string>> opt_text(std::string_view key) const {
    return opt_arg(key, decode::text);
  }
  Result<bool> boolean(std::string_view key) const { return arg(key, decode::boolean); }
  Result<int64_t> id(std::string_view key) const { return arg(key, decode::i64); }
  Result<uint32_t> limit(std::string_view key) const { return arg(key, decode::u32); }
  Result<std::vector<std::string>> texts(std::string_view key) const {
    return arg(key, decode::texts);
  }
  // Any JSON value.
  Result<json::Json> value(std::string_view key) const {
    return arg(key, [](const json::Json& v) -> Result<json::Json> { return v; });
  }

  // A request record: R::decode(const json::Document&, const json::Json&)
  // answers the record or the reader's description of its fault.
  template <typename R>
  Result<R> record(std::string_view key) const {
    return arg(key, [this](const json::Json& v) { return R::decode(*document(), v); });
  }
  template <typename R>
  Result<std::optional<R>> opt_record(std::string_view key) const {
    return opt_arg(key, [this](const json::Json& v) { return R::decode(*document(), v); });
  }

  // The raw body and headers of a call that sends bytes.
  Result<RawBody> raw_body() const;
  // The raw bytes of a call that sends bytes, moved out of the call so a
  // large file is held once; none when the page sent JSON.
  std::optional<std::string> take_raw_bytes();
  // The call's headers, names in lower case.
  const std::map<std::string, std::string>& headers() const { return inv_.headers; }

  // Answers the call (the first answer wins).
  void reply(const Reply& r) { inv_.reply.send(r); }

  // Error texts of decoding, shared with the tests.
  static std::string missing_key_text(std::string_view command, std::string_view key);
  static std::string invalid_args_text(std::string_view command, std::string_view key,
                                       std::string_view description);
  static std::string bytes_payload_text(std::string_view command, std::string_view key);
  static std::string undeclared_key_text(std::string_view command, std::string_view key);

 private:
  const json::Document* document() const;
  // The member for `key`: nullptr when absent; fails on a raw payload.
  Result<const json::Json*> member(std::string_view key) const;

  template <typename F>
  auto arg(std::string_view key, F decode_fn) const
      -> Result<typename std::invoke_result_t<F, const json::Json&>::value_type> {
    TAV_TRY_ASSIGN(const json::Json* v, member(key));
    if (!v) return fail(missing_key_text(inv_.command, key));
    auto r = decode_fn(*v);
    if (!r) return fail(invalid_args_text(inv_.command, key, r.error().text()));
    return std::move(*r);
  }

  template <typename F>
  auto opt_arg(std::string_view key, F decode_fn) const
      -> Result<std::optional<typename std::invoke_result_t<F, const json::Json&>::value_type>> {
    using T = typename std::invoke_result_t<F, const json::Json&>::value_type;
    TAV_TRY_ASSIGN(const json::Json* v, member(key));
    if (!v || v->is_null()) return std::optional<T>();
    auto r = decode_fn(*v);
    if (!r) return fail(invalid_args_text(inv_.command, key, r.error().text()));
    return std::optional<T>(std::move(*r));
  }

  Invocation inv_;
  platform::Platform platform_;
};

}  // namespace tavrenlok::shell
