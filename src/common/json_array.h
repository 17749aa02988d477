// JSON array text from a list of items, each written by the caller.
// Header-only; thread-safe as the writer given is.
#pragma once

#include <string>

namespace tavrenlok::json {

// "[a,b,...]": the JSON texts `write_item` gives for each item, in order.
template <typename Range, typename WriteItem>
std::string array_text(const Range& items, WriteItem&& write_item) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    out += write_item(item);
  }
  out += ']';
  return out;
}

}  // namespace tavrenlok::json
