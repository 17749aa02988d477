// The bookmark commands: search the imported bookmarks, run an import now,
// and open an address in the user's browser. Each answers its JSON reply or
// the error text the interface shows; none emits an event.
// Thread-safety: search runs under LocalDatabase's mutex; refresh opens a
// connection of its own; opening goes through the platform opener.
#pragma once

#include <cstdint>
#include <string_view>

#include "app_state/local_database.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/opener.h"

namespace tavrenlok::bookmarks {

inline constexpr uint32_t kMaxListed = 200;
inline constexpr std::string_view kOnlyWebUrlsText =
    "Only HTTP and HTTPS bookmark URLs can be opened";

Result<json::JsonText> search_bookmarks(LocalDatabase& db, std::string_view query, uint32_t limit);
Result<json::JsonText> refresh_bookmarks(const LocalDatabase& db);
// `opener` may be null (no system opener).
Result<json::JsonText> open_bookmark(platform::Opener* opener, std::string_view url);

// Accepts only addresses beginning "https://" or "http://" (exactly, case
// included) and hands them to the system opener as one argument.
Status open_external_url(platform::Opener* opener, std::string_view url);

}  // namespace tavrenlok::bookmarks
