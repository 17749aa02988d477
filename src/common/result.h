// Errors as values: every failure that can reach the interface carries the
// exact text the interface will see. Header-only; thread-safe as values are.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tavrenlok {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

inline Status ok() { return {}; }

}  // namespace tavrenlok

// Propagates the error of an expression yielding Result/Status, else
// evaluates to nothing. Usage: TRY_STATUS(db.exec("..."));
#define TAV_TRY_STATUS(expr)                                   \
  do {                                                         \
    auto&& _tav_r = (expr);                                    \
    if (!_tav_r) return ::std::unexpected(_tav_r.error());     \
  } while (0)

// Binds the value of a Result to `var` or returns its error.
#define TAV_CONCAT_INNER(a, b) a##b
#define TAV_CONCAT(a, b) TAV_CONCAT_INNER(a, b)
#define TAV_TRY_ASSIGN(var, expr) TAV_TRY_ASSIGN_IMPL(TAV_CONCAT(_tav_res_, __LINE__), var, expr)
#define TAV_TRY_ASSIGN_IMPL(tmp, var, expr)                    \
  auto tmp = (expr);                                           \
  if (!tmp) return ::std::unexpected(std::move(tmp).error());  \
  var = std::move(*tmp)
