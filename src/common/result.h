// Errors as values: every failure that can reach the interface carries the
// exact text the interface will see. Header-only; thread-safe as values are.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace tavrenlok {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

namespace detail {
template <typename U>
inline constexpr bool is_unexpected = false;
template <typename E>
inline constexpr bool is_unexpected<std::unexpected<E>> = true;
}  // namespace detail

// A value or the error that stopped it. [[nodiscard]]: an error is never
// dropped without a word; a caller either propagates it or handles it.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}

  // The comparisons, with explicit types: found through the base, the
  // standard ones would also try a Result<bool> as the value compared
  // with, and their exception specification would depend on itself.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <typename E>
  friend bool operator==(const Result& a, const std::unexpected<E>& e) {
    return static_cast<const Base&>(a) == e;
  }
  template <typename U>
    requires(!std::is_void_v<T> && !std::is_base_of_v<Base, U> && !detail::is_unexpected<U>)
  friend bool operator==(const Result& a, const U& v) {
    return a.has_value() && static_cast<bool>(*a == v);
  }
};

using Status = Result<void>;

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
