// Running a plan as one local change, and the plan commands built on it.
//
// `apply_plan` is a thin layer over the change transaction: its planning
// step loads the graph on the transaction's connection and runs the plan,
// so the checks and the writes see the same records under one lock, and
// every plan gets the outbox row, the full-text and index upkeep, the
// events and the undo entry exactly as every other change does. A plan
// with nothing to change writes nothing and answers without a mutation id.
// Thread-safety: any thread; the library lock is taken inside the change
// transaction only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"
#include "mutation_plans/plans.h"
#include "mutations/entity_events.h"
#include "mutations/mutation_transaction.h"

namespace tavrenlok::mutation_plans {

namespace engine = ::tavrenlok::mutations;

using PlanStep = std::function<Result<Plan>(const EntityGraph&)>;

struct AppliedPlan {
  engine::MutationOutcome outcome;  // no mutation id when nothing changed
  uint32_t count = 0;
  bool has_more = false;
};

Result<AppliedPlan> apply_plan(cloud_data::CanonicalDatabase& db, bool skip_history,
                               const PlanStep& step);

struct CleanupMutationRequest {
  std::string object;
  static Result<CleanupMutationRequest> decode(const json::Document& doc, const Json& value);
};

struct LifecycleMutationRequest {
  std::string object;
  IdList entity_ids;
  std::string action;
  static Result<LifecycleMutationRequest> decode(const json::Document& doc, const Json& value);
};

struct PermanentDeleteMutationRequest {
  std::string object;
  IdList entity_ids;
  static Result<PermanentDeleteMutationRequest> decode(const json::Document& doc, const Json& value);
};

struct MoveMutationRequest {
  std::string object;
  IdList entity_ids;
  std::string target_id;
  std::optional<Json> new_parent;  // absent and null both mean none
  static Result<MoveMutationRequest> decode(const json::Document& doc, const Json& value);
};

struct CompoundMutationRequest {
  std::string object;
  IdList selected_ids;
  std::string target_id;
  bool skip_history = false;
  static Result<CompoundMutationRequest> decode(const json::Document& doc, const Json& value);
};

// The commands. Replies are MutationCommandResult texts with the members
// each command fills; refusals are the plans' texts.
Result<json::JsonText> mutate_lifecycle(cloud_data::CanonicalDatabase& db,
                                        const LifecycleMutationRequest& request);
Result<json::JsonText> mutate_move(cloud_data::CanonicalDatabase& db, const MoveMutationRequest& request);
Result<json::JsonText> mutate_permanent_delete(cloud_data::CanonicalDatabase& db,
                                               const PermanentDeleteMutationRequest& request);
Result<json::JsonText> mutate_cleanup(cloud_data::CanonicalDatabase& db,
                                      const CleanupMutationRequest& request);
Result<json::JsonText> mutate_compound(cloud_data::CanonicalDatabase& db,
                                       const CompoundMutationRequest& request);

// Drops every queued local change and, in the same transaction, puts the
// live records those changes touched back to their confirmed state (with
// their full-text rows, the index and a new revision), so the library
// never shows changes that will not reach the service. {"clearedCount":n}.
Result<json::JsonText> clear_outbox(cloud_data::CanonicalDatabase& db);

}  // namespace tavrenlok::mutation_plans
