// The interface's two direct change commands: `mutate` (one create, patch
// or delete of one record, or one setting) and `mutate_bulk` (one patch or
// deletion over up to 1000 records of one object), each turned into an
// operation list inside the change transaction, so that the existence
// checks and the writes see the same records.
// Thread-safety: any thread; the library lock is taken inside the change
// transaction only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "platform/window_shell.h"
#include "mutations/mutation_transaction.h"

namespace tavrenlok::mutations {

inline constexpr size_t kBulkMutationLimit = 1000;

struct MutationRequest {
  std::string object;
  std::string operation;
  json::Json data;  // required; null is a value
  bool skip_history = false;

  static Result<MutationRequest> decode(const json::Document& doc, const json::Json& value);
};

struct BulkMutationRequest {
  std::string object;
  std::string operation;
  std::vector<std::string> entity_ids;
  json::Json data;  // required; null is a value
  bool skip_history = false;

  static Result<BulkMutationRequest> decode(const json::Document& doc, const json::Json& value);
};

// Fails with "Local {stored object} record not found: {id}" for the first
// id without a live record.
Status ensure_local_records(sqlite::Database& conn, std::string_view object,
                            const std::vector<std::string>& ids);

// A patch whose array operation is "removeAll" becomes a plain patch that
// sets the (trimmed) field to the empty array, its other members kept;
// none when the patch stays as it is.
Result<std::optional<json::Json>> rewrite_remove_all_patch(const json::Json& patch);

Result<MutationOutcome> apply_mutation(cloud_data::CanonicalDatabase& db,
                                       const MutationRequest& request, HistoryMode mode);
Result<MutationOutcome> apply_bulk_mutation(cloud_data::CanonicalDatabase& db,
                                            const BulkMutationRequest& request, HistoryMode mode);

// {"mutationId":…,"events":[…]}; "Mutation did not produce an id" for an
// outcome without one.
Result<json::JsonText> write_mutate_result(const Result<MutationOutcome>& outcome);

// The command `mutate`. A change made from a composer window (a label of at
// least 9 characters beginning "composer-") is also told to the window
// "main" as the event "composer-mutation", after the commit and before the
// reply.
Result<json::JsonText> mutate(cloud_data::CanonicalDatabase& db, std::string_view window_label,
                              const MutationRequest& request, platform::WindowShell& windows);

// The command `mutate_bulk`.
Result<json::JsonText> mutate_bulk(cloud_data::CanonicalDatabase& db,
                                   const BulkMutationRequest& request);

}  // namespace tavrenlok::mutations
