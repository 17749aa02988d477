// The read-mode commands: get_read_mode (one bookmark's article now: the
// cached completed row, else fetched and stored), fetch_latest_read_modes_cmd
// (the service's read-mode records after the cursor, page by page, each
// stored as a pending row and fetched in the background) and
// resume_pending_read_modes_cmd (background fetches of every pending row).
// Thread-safety: tasks; each takes the library connection only for short
// database steps, never across a request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

#include "auth/auth_service.h"
#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::read_mode {

// Records per list request; a page this full asks for the next one.
inline constexpr int kReadModePageSize = 20;
// Pages one call reads at most.
inline constexpr int kMaxReadModePages = 50;

struct GetReadModeRequest {
  std::string bookmark_id;
  std::optional<std::string> url;
  static Result<GetReadModeRequest> decode(const json::Document& doc, const json::Json& v);
};

// Starts the background fetch of one bookmark (spawn_read_mode_fetch in
// the program; tests pass their own).
using SpawnFetch = std::function<void(const std::string& id)>;

boost::asio::awaitable<Result<json::JsonText>> get_read_mode(auth::AuthService& auth,
                                                             cloud_data::CanonicalDatabase& database,
                                                             GetReadModeRequest request);
boost::asio::awaitable<Result<json::JsonText>> fetch_latest_read_modes(auth::AuthService& auth,
                                                                       cloud_data::CanonicalDatabase& database,
                                                                       SpawnFetch spawn);
Result<json::JsonText> resume_pending_read_modes(cloud_data::CanonicalDatabase& database, const SpawnFetch& spawn);

}  // namespace tavrenlok::read_mode
