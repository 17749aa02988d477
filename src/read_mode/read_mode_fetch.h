// The fetch of one bookmark's read-mode content: the article's HTML and its
// images list from the service (POST "/read-mode"), every image downloaded
// one after another and inlined as a data address, and the row stored as
// "completed" (or "failed" when the HTML request failed while the same
// session is signed in). Background fetches run detached on the task
// runtime, at most kConcurrentFetches at once in the order they were
// started; nothing is stored unless the session that began the fetch is
// still the signed-in one.
// Thread-safety: any number of fetches may run; each takes the library
// connection only for single short steps, never across a request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "app_state/state_registry.h"
#include "auth/auth_service.h"
#include "cloud_data/canonical_database.h"
#include "common/result.h"
#include "read_mode/fetch_permits.h"

namespace tavrenlok::read_mode {

inline constexpr std::size_t kConcurrentFetches = 3;
// The largest article and image the program keeps.
inline constexpr uint64_t kMaxArticleBytes = 64ull << 20;
inline constexpr uint64_t kMaxImageBytes = 20ull << 20;

// The process-wide permits of the background fetches.
FetchPermits& read_mode_fetch_permits();

boost::asio::awaitable<Result<std::string>> fetch_read_mode_html(auth::AuthService& auth, std::string token,
                                                                 std::string id, std::string url);
// The images list as compact JSON text, or nothing when the answer has no
// "images" array.
boost::asio::awaitable<Result<std::optional<std::string>>> fetch_read_mode_images(auth::AuthService& auth,
                                                                                  std::string token,
                                                                                  std::string id);
// One whole fetch, holding a permit of `permits` from start to end.
boost::asio::awaitable<Status> fetch_read_mode(auth::AuthService& auth, cloud_data::CanonicalDatabase& database,
                                               std::string id, FetchPermits& permits);

// Starts the background fetch of `id` and returns at once; a failure other
// than "AUTH_REQUIRED" is written to standard error.
void spawn_read_mode_fetch(const StateRegistry& registry, std::string id);

}  // namespace tavrenlok::read_mode
