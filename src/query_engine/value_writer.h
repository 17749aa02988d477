// Compact JSON text of a stored value without an intermediate JSON tree:
// the same text as json::write_value of the value (keys in ascending byte
// order, which stored objects already keep; numbers as the writer prints
// them; strings escaped the same way). Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "query_engine/value.h"

namespace tavrenlok::query_engine {

void append_json(ValueRef value, std::string& out);
// A string literal, quotes included.
void append_json_string(std::string_view s, std::string& out);

}  // namespace tavrenlok::query_engine
