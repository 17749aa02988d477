// Plan application and the plan commands: see plan_application.h.
#include "mutation_plans/plan_application.h"

#include "cloud_data/metadata.h"
#include "common/decode.h"
#include "common/time.h"
#include "mutations/change_upkeep.h"
#include "mutations/index_refresh.h"
#include "mutations/operations.h"
#include "mutations/outbox_replay.h"

namespace tavrenlok::mutation_plans {

// The step runs inside run_mutation_transaction and the operations it returns are what that
// transaction applies; skip_history goes to HistoryMode::new_change, and a refusal from the step
// fails the whole transaction with the plan's text.
Result<AppliedPlan> apply_plan(cloud_data::CanonicalDatabase& db, bool skip_history,
                               const PlanStep& step) {
  AppliedPlan applied;
  auto outcome = engine::run_mutation_transaction(
      db, engine::HistoryMode::new_change(skip_history),
      [&](sqlite::Database& conn) -> Result<Json> {
        // The immediately invoked lambda scopes the graph so it is destroyed before the operations
        // go back to the transaction.
        TAV_TRY_ASSIGN(Plan plan, [&]() -> Result<Plan> {
          // The graph lives only for the plan; it is gone before the
          // operations are queued and applied.
          TAV_TRY_ASSIGN(EntityGraph graph, load_entity_graph(conn));
          auto plan = step(graph);
          // A plan worked out on records that could not all be read is void.
          TAV_TRY_STATUS(graph.status());
          return plan;
        }());
        // An empty plan returns an empty array and leaves count and has_more at their zero
        // defaults.
        if (plan.operations.empty()) return Json::array();
        // The counts are copied before the operations are moved out of the plan.
        applied.count = plan.count;
        applied.has_more = plan.has_more;
        return std::move(plan.operations);
      });
  if (!outcome) return fail(outcome.error());
  applied.outcome = std::move(*outcome);
  // Without a mutation id no change was recorded, so the plan's counts are zeroed and the reply
  // reports nothing done.
  if (!applied.outcome.mutation_id) {
    applied.count = 0;
    applied.has_more = false;
  }
  return applied;
}

namespace {

// Takes the mutation id and events by move, so they must not be read from a afterwards; count and
// has_more stay for the caller to copy.
engine::MutationCommandResult result_of(AppliedPlan& a) {
  engine::MutationCommandResult r;
  r.mutation_id = std::move(a.outcome.mutation_id);
  r.events = std::move(a.outcome.events);
  return r;
}

// Every command reply goes through write_mutation_result, whether or not the command changed
// anything.
Result<json::JsonText> answer(const Result<engine::MutationCommandResult>& r) {
  return engine::write_mutation_result(r);
}

}  // namespace

// Each decoder opens the value as a record named for its request type with the listed member
// names, then reads each member; the first failing read is returned as the error.
Result<CleanupMutationRequest> CleanupMutationRequest::decode(const json::Document& doc,
                                                              const Json& value) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, value, "CleanupMutationRequest", {"object"}));
  CleanupMutationRequest r;
  TAV_TRY_ASSIGN(r.object, rec.text("object"));
  return r;
}

Result<LifecycleMutationRequest> LifecycleMutationRequest::decode(const json::Document& doc,
                                                                  const Json& value) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, value, "LifecycleMutationRequest",
                                                {"object", "entityIds", "action"}));
  LifecycleMutationRequest r;
  TAV_TRY_ASSIGN(r.object, rec.text("object"));
  TAV_TRY_ASSIGN(r.entity_ids, rec.texts("entityIds"));
  TAV_TRY_ASSIGN(r.action, rec.text("action"));
  return r;
}

Result<PermanentDeleteMutationRequest> PermanentDeleteMutationRequest::decode(
    const json::Document& doc, const Json& value) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, value, "PermanentDeleteMutationRequest",
                                                {"object", "entityIds"}));
  PermanentDeleteMutationRequest r;
  TAV_TRY_ASSIGN(r.object, rec.text("object"));
  TAV_TRY_ASSIGN(r.entity_ids, rec.texts("entityIds"));
  return r;
}

// newParent is kept as an optional raw value, so judging its type is left to plan_move.
Result<MoveMutationRequest> MoveMutationRequest::decode(const json::Document& doc, const Json& value) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, value, "MoveMutationRequest",
                                                {"object", "entityIds", "targetId", "newParent"}, 3));
  MoveMutationRequest r;
  TAV_TRY_ASSIGN(r.object, rec.text("object"));
  TAV_TRY_ASSIGN(r.entity_ids, rec.texts("entityIds"));
  TAV_TRY_ASSIGN(r.target_id, rec.text("targetId"));
  r.new_parent = rec.opt_value("newParent");
  return r;
}

// skipHistory is optional and defaults to false, so a merge keeps history unless the caller opts
// out.
Result<CompoundMutationRequest> CompoundMutationRequest::decode(const json::Document& doc,
                                                                const Json& value) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, value, "CompoundMutationRequest",
                                                {"object", "selectedIds", "targetId", "skipHistory"}, 3));
  CompoundMutationRequest r;
  TAV_TRY_ASSIGN(r.object, rec.text("object"));
  TAV_TRY_ASSIGN(r.selected_ids, rec.texts("selectedIds"));
  TAV_TRY_ASSIGN(r.target_id, rec.text("targetId"));
  TAV_TRY_ASSIGN(std::optional<bool> skip, rec.opt_boolean("skipHistory"));
  r.skip_history = skip.value_or(false);
  return r;
}

// The timestamp is taken once before the transaction, so every change in the plan carries the same
// time; lifecycle changes keep history.
Result<json::JsonText> mutate_lifecycle(cloud_data::CanonicalDatabase& db,
                                        const LifecycleMutationRequest& request) {
  const std::string now = time::now_rfc3339();
  auto applied = apply_plan(db, false, [&](const EntityGraph& g) {
    return plan_lifecycle(g, request.object, request.entity_ids, request.action, now);
  });
  if (!applied) return fail(applied.error());
  engine::MutationCommandResult r = result_of(*applied);
  r.affected_count = applied->count;
  return answer(r);
}

Result<json::JsonText> mutate_move(cloud_data::CanonicalDatabase& db, const MoveMutationRequest& request) {
  const std::string now = time::now_rfc3339();
  auto applied = apply_plan(db, false, [&](const EntityGraph& g) {
    return plan_move(g, request.object, request.entity_ids, request.target_id, request.new_parent, now);
  });
  if (!applied) return fail(applied.error());
  engine::MutationCommandResult r = result_of(*applied);
  r.affected_count = applied->count;
  return answer(r);
}

// Permanent deletion always passes true for skip_history, so it leaves no undo entry, and its
// count is reported as deleted_count rather than affected_count.
Result<json::JsonText> mutate_permanent_delete(cloud_data::CanonicalDatabase& db,
                                               const PermanentDeleteMutationRequest& request) {
  const std::string now = time::now_rfc3339();
  auto applied = apply_plan(db, true, [&](const EntityGraph& g) {
    return plan_permanent_delete(g, request.object, request.entity_ids, now);
  });
  if (!applied) return fail(applied.error());
  engine::MutationCommandResult r = result_of(*applied);
  r.deleted_count = applied->count;
  return answer(r);
}

// Cleanup takes no timestamp, also skips history, and is the only command that passes has_more
// through, so the caller can repeat it while more remains.
Result<json::JsonText> mutate_cleanup(cloud_data::CanonicalDatabase& db,
                                      const CleanupMutationRequest& request) {
  auto applied = apply_plan(db, true, [&](const EntityGraph& g) { return plan_cleanup(g, request.object); });
  if (!applied) return fail(applied.error());
  engine::MutationCommandResult r = result_of(*applied);
  r.removed_count = applied->count;
  r.has_more = applied->has_more;
  return answer(r);
}

// The object is checked inside the step, so an unsupported object is refused within the
// transaction and nothing is written; this reply carries no count.
Result<json::JsonText> mutate_compound(cloud_data::CanonicalDatabase& db,
                                       const CompoundMutationRequest& request) {
  const std::string now = time::now_rfc3339();
  auto applied = apply_plan(db, request.skip_history, [&](const EntityGraph& g) -> Result<Plan> {
    if (request.object == "collections")
      return plan_collection_merge(g, request.selected_ids, request.target_id, now);
    if (request.object == "tags") return plan_tag_merge(g, request.selected_ids, request.target_id, now);
    return fail("Unsupported merge object: " + request.object);
  });
  if (!applied) return fail(applied.error());
  return answer(result_of(*applied));
}

// Works on the locked connection directly instead of through run_mutation_transaction, so the
// outbox deletion, record rebuild, full-text refresh and revision bump commit together or not at
// all.
Result<json::JsonText> clear_outbox(cloud_data::CanonicalDatabase& db) {
  TAV_TRY_ASSIGN(auto conn, db.connection.lock());
  sqlite::Database& c = *conn;
  TAV_TRY_ASSIGN(sqlite::Transaction txn, sqlite::Transaction::begin(c));

  // The records the queued changes touched; a row whose operations cannot
  // be read was never applied, so it touched nothing.
  engine::KeySet dirty;
  {
    TAV_TRY_ASSIGN(sqlite::Statement st, c.prepare("SELECT operations FROM mutation_outbox"));
    for (;;) {
      TAV_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      auto ops = json::parse(st.column_text_view(0));
      if (!ops) continue;
      auto keys = engine::collect_operation_keys(*ops);
      // Rows whose keys cannot be collected are skipped like unreadable ones.
      if (keys) dirty.insert(keys->begin(), keys->end());
    }
  }
  TAV_TRY_STATUS(c.exec("DELETE FROM mutation_outbox"));
  // changes() is read right after the DELETE, before the rebuild runs statements that would
  // replace its value.
  const int64_t cleared = c.changes();
  // Only records the rebuild actually changed go on to the full-text refresh and the index.
  TAV_TRY_ASSIGN(engine::ChangedRows changed, engine::rebuild_live_records(c, dirty));
  engine::KeySet touched;
  for (const auto& [key, previous] : changed) touched.insert(key);
  TAV_TRY_STATUS(engine::refresh_fts_rows(c, touched));
  // The revision rises only when a row was removed, so clearing an empty outbox leaves it
  // unchanged.
  if (cleared > 0) {
    TAV_TRY_ASSIGN(int64_t revision, cloud_data::read_metadata_int_or_zero(c, "revision"));
    TAV_TRY_STATUS(cloud_data::write_metadata_int(c, "revision", revision + 1));
  }
  TAV_TRY_STATUS(txn.commit());
  // The index refresh runs after commit, outside the transaction, with the same touched keys.
  engine::refresh_index_after_commit(db, c, touched);
  // The reply is built by hand; an empty outbox gives {"clearedCount":0}.
  return json::JsonText{"{\"clearedCount\":" + std::to_string(cleared) + "}"};
}

}  // namespace tavrenlok::mutation_plans
