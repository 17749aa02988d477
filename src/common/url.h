// Absolute URLs as browsers read them (the WHATWG URL Standard), for the
// addresses the program checks before opening them and for the links of its
// own scheme: the scheme and a special scheme's host are lower-cased, dot
// segments and default ports removed, and the characters the standard
// escapes are percent-encoded, so two spellings of one address compare and
// serialize alike. Also the application/x-www-form-urlencoded query reader.
//
// What is left out of the standard: relative references (there is never a
// base), IDNA (a non-ASCII host is kept as written, lower-cased in its ASCII
// letters only) and IPv4 number forms other than the dotted decimal one.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrenlok::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // Absent for a URL without an authority ("mailto:x"); may be empty for a
  // non-special scheme ("x:///path").
  std::optional<std::string> host;
  std::optional<int> port;  // absent also when it was the scheme's default
  std::string path;         // "/a/b", or the opaque path of "mailto:x"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // The URL written back in the standard's form.
  std::string serialize() const;
};

// Parses an absolute URL; nothing when the text is not one.
std::optional<Url> parse(std::string_view input);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The query read as application/x-www-form-urlencoded: pieces split at
// "&" (empty ones skipped), name and value at the first "=", "+" as a
// space, percent escapes decoded, invalid UTF-8 replaced by U+FFFD.
QueryPairs query_pairs(std::string_view query);
QueryPairs query_pairs(const Url& url);

// The decoded value of the first pair named `name` (later ones are never
// looked at); nothing without a query or such a pair. May be empty.
std::optional<std::string> query_param(const Url& url, std::string_view name);

// The pairs written back: "name=value" joined by "&", each side with
// text::form_urlencode.
std::string serialize_pairs(const QueryPairs& pairs);

// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

}  // namespace tavrenlok::url
