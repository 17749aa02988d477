// The pending import refresh: the import the interface is waiting to see
// in the local library, kept in canonical_metadata under
// "pendingImportRefresh" (compact JSON, or the empty text for none).
// get_pending_import_refresh decides, under one hold of the connection,
// whether the library has caught up with the import's server epoch: not
// yet, the value as stored; caught up with a server job, the value with
// "refreshed": true (not stored); caught up otherwise, or not JSON, the
// entry is cleared and the answer is null.
// Thread-safety: both hold the library connection for their whole run.
#pragma once

#include <optional>

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::import_service {

struct SetPendingImportRequest {
  std::optional<json::Json> data;
  static Result<SetPendingImportRequest> decode(const json::Document& doc, const json::Json& v);
};

Result<json::JsonText> set_pending_import_refresh(cloud_data::CanonicalDatabase& database,
                                                  SetPendingImportRequest request);
Result<json::JsonText> get_pending_import_refresh(cloud_data::CanonicalDatabase& database);

}  // namespace tavrenlok::import_service
