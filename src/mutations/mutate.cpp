// The mutate and mutate_bulk commands: see mutate.h.
#include "mutations/mutate.h"

#include <set>

#include "common/decode.h"
#include "common/text.h"
#include "mutations/entity_events.h"
#include "mutations/operations.h"
#include "mutations/record_rules.h"

namespace tavrenlok::mutations {

using json::Json;

Result<MutationRequest> MutationRequest::decode(const json::Document& doc, const Json& value) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, value, "MutationRequest",
                                                {"object", "operation", "data", "skipHistory"}));
  MutationRequest r;
  TAV_TRY_ASSIGN(r.object, rec.text("object"));
  TAV_TRY_ASSIGN(r.operation, rec.text("operation"));
  TAV_TRY_ASSIGN(r.data, rec.value("data"));
  TAV_TRY_ASSIGN(std::optional<bool> skip, rec.opt_boolean("skipHistory"));
  r.skip_history = skip.value_or(false);
  return r;
}

Result<BulkMutationRequest> BulkMutationRequest::decode(const json::Document& doc,
                                                        const Json& value) {
  TAV_TRY_ASSIGN(auto rec,
                 decode::Record::open(doc, value, "BulkMutationRequest",
                                      {"object", "operation", "entityIds", "data", "skipHistory"}));
  BulkMutationRequest r;
  TAV_TRY_ASSIGN(r.object, rec.text("object"));
  TAV_TRY_ASSIGN(r.operation, rec.text("operation"));
  TAV_TRY_ASSIGN(r.entity_ids, rec.texts("entityIds"));
  TAV_TRY_ASSIGN(r.data, rec.value("data"));
  TAV_TRY_ASSIGN(std::optional<bool> skip, rec.opt_boolean("skipHistory"));
  r.skip_history = skip.value_or(false);
  return r;
}

// Validates and maps the object name first, so an unknown object fails before any id is looked at.
// The stored name can differ from the requested one: the tests check "highlights" ids against
// "bookmarks" rows and report "Local bookmarks record not found". An empty id list passes, and the
// first missing id ends the loop.
Status ensure_local_records(sqlite::Database& conn, std::string_view object,
                            const std::vector<std::string>& ids) {
  TAV_TRY_ASSIGN(std::string stored, normalize_mutation_object(object));
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("SELECT 1 FROM canonical_entities WHERE object = ?1 AND id = ?2"));
  for (const std::string& id : ids) {
    // The cached statement keeps the last step's state and bindings, so it is reset before each id
    // is bound again.
    st.reset();
    st.bind(1, stored).bind(2, id);
    TAV_TRY_ASSIGN(bool found, st.step());
    if (!found) return fail("Local " + stored + " record not found: " + id);
  }
  return {};
}

// Answers an empty optional, meaning "keep the patch as it is", for a non-object patch, an absent
// or non-object arrayOperation, or any action other than removeAll. Only a removeAll can fail.
Result<std::optional<Json>> rewrite_remove_all_patch(const Json& patch) {
  if (!patch.is_object()) return std::optional<Json>();
  auto op = patch.find("arrayOperation");
  if (op == patch.end() || !op->is_object()) return std::optional<Json>();
  auto action = op->find("action");
  if (action == op->end() || *action != "removeAll") return std::optional<Json>();
  auto field = op->find("field");
  std::string_view name;
  if (field != op->end() && field->is_string())
    name = text::trim_unicode_whitespace(field->get_ref<const std::string&>());
  // A non-string field, such as the number 1 in the bulk test, counts as empty here and fails the
  // same way.
  if (name.empty()) return fail("arrayOperation.field is required");
  // The request's other members are changes the user asked for as well.
  Json rewritten = patch;
  rewritten.erase("arrayOperation");
  // A field " tags " gives the member "tags": [], which replaces any member of that name already
  // in the patch.
  rewritten[std::string(name)] = Json::array();
  return std::optional<Json>(std::move(rewritten));
}

namespace {

// The transaction takes a list of operations, so each plan wraps its single operation in a
// one-element array.
Json one_operation(Json op) {
  Json list = Json::array();
  list.push_back(std::move(op));
  return list;
}

Result<Json> plan_mutation(sqlite::Database& conn, const MutationRequest& r) {
  // Only checks that the object is supported. The operations below carry r.object as the caller
  // wrote it, not the normalized name.
  TAV_TRY_STATUS(normalize_mutation_object(r.object));
  // Settings ignore the operation entirely. The key only has to be a string here, so a key such as
  // " k" passes this point and is refused later in the transaction.
  if (r.object == "settings" || r.object == "user_settings") {
    const Json* key = nullptr;
    if (r.data.is_object()) {
      if (auto it = r.data.find("key"); it != r.data.end() && it->is_string()) key = &*it;
    }
    if (!key) return fail("Settings mutation requires a key");
    Json value = nullptr;
    if (auto it = r.data.find("value"); it != r.data.end()) value = *it;
    return one_operation({{"kind", "setting"}, {"key", *key}, {"value", std::move(value)}});
  }
  // "add" is treated as "create". The error texts below still quote the operation the caller sent.
  const std::string operation = r.operation == "add" ? "create" : r.operation;
  if (operation == "create") {
    TAV_TRY_ASSIGN(Json record, normalize_record(r.object, r.data));
    return one_operation(
        {{"kind", "create"}, {"object", r.object}, {"records", Json::array({std::move(record)})}});
  }
  // The id is required before the operation is checked, so "archive" without an id reports the
  // missing id and not the unsupported operation.
  std::optional<std::string> id = extract_record_id(r.data);
  if (!id) return fail(r.operation + " mutation requires an entity id");
  if (operation != "update" && operation != "delete" && operation != "deletePermanently")
    return fail("Unsupported mutation operation: " + r.operation);
  TAV_TRY_STATUS(ensure_local_records(conn, r.object, {*id}));
  // Both delete and deletePermanently produce the same "delete" operation.
  if (operation != "update") {
    return one_operation({{"kind", "delete"}, {"object", r.object}, {"ids", Json::array({*id})}});
  }
  Json patch = r.data;
  // Both id members are removed, so the patch cannot rewrite the record's id and only the
  // remaining members are applied.
  patch.erase("_id");
  patch.erase("id");
  TAV_TRY_ASSIGN(std::optional<Json> rewritten, rewrite_remove_all_patch(patch));
  if (rewritten) patch = std::move(*rewritten);
  return one_operation({{"kind", "patch"},
                        {"object", r.object},
                        {"ids", Json::array({*id})},
                        {"patch", std::move(patch)}});
}

Result<Json> plan_bulk_mutation(sqlite::Database& conn, const BulkMutationRequest& r) {
  TAV_TRY_STATUS(normalize_mutation_object(r.object));
  // The set trims ids, drops blanks and merges duplicates in sorted order. For example, ["
  // b2","b1","b2 ",""] becomes ["b1","b2"].
  std::set<std::string> selection;
  for (const std::string& raw : r.entity_ids) {
    std::string_view id = text::trim_unicode_whitespace(raw);
    if (!id.empty()) selection.emplace(id);
  }
  // The emptiness check comes before the operation check, so "frob" with only blank ids fails for
  // having no id.
  if (selection.empty()) return fail("Mutation requires at least one entity id");
  // The limit counts distinct trimmed ids: 1000 ids plus " n5 " and "" still makes 1000, and
  // passes.
  if (selection.size() > kBulkMutationLimit)
    return fail("Bulk mutations are limited to " + std::to_string(kBulkMutationLimit) + " entities");
  if (r.operation != "update" && r.operation != "delete")
    return fail("Unsupported bulk operation: " + r.operation);
  std::vector<std::string> ids(selection.begin(), selection.end());
  TAV_TRY_STATUS(ensure_local_records(conn, r.object, ids));
  if (r.operation == "delete") {
    return one_operation({{"kind", "delete"}, {"object", r.object}, {"ids", ids}});
  }
  // Unlike the single-record path, the bulk data is not stripped of _id or id. Non-object data
  // passes the rewrite unchanged and is rejected later when the patch is applied.
  TAV_TRY_ASSIGN(std::optional<Json> rewritten, rewrite_remove_all_patch(r.data));
  return one_operation({{"kind", "patch"},
                        {"object", r.object},
                        {"ids", ids},
                        {"patch", rewritten ? std::move(*rewritten) : r.data}});
}

}  // namespace

Result<MutationOutcome> apply_mutation(cloud_data::CanonicalDatabase& db,
                                       const MutationRequest& request, HistoryMode mode) {
  // The request is captured by reference, which works because the planning step runs synchronously
  // inside this call.
  return run_mutation_transaction(db, std::move(mode), [&](sqlite::Database& conn) {
    return plan_mutation(conn, request);
  });
}

Result<MutationOutcome> apply_bulk_mutation(cloud_data::CanonicalDatabase& db,
                                            const BulkMutationRequest& request, HistoryMode mode) {
  return run_mutation_transaction(db, std::move(mode), [&](sqlite::Database& conn) {
    return plan_bulk_mutation(conn, request);
  });
}

Result<json::JsonText> write_mutate_result(const Result<MutationOutcome>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  // An empty operation list commits nothing and carries no id, so it is answered as an error.
  if (!outcome->mutation_id) return fail("Mutation did not produce an id");
  return json::OrderedWriter()
      .string("mutationId", *outcome->mutation_id)
      .raw("events", serialize_entity_events(outcome->events))
      .finish();
}

Result<json::JsonText> mutate(cloud_data::CanonicalDatabase& db, std::string_view window_label,
                              const MutationRequest& request, platform::WindowShell& windows) {
  auto outcome = apply_mutation(db, request, HistoryMode::new_change(request.skip_history));
  // Only a change that committed with an id reaches this point, so a failed change sends no event.
  // The bare label "composer-" (9 characters) also matches.
  if (outcome && outcome->mutation_id && window_label.size() >= 9 &&
      window_label.starts_with("composer-")) {
    // The payload is the same serialization of the events that the reply embeds, and it is sent
    // before the reply is written.
    windows.emit_to("main", "composer-mutation",
                    json::JsonText{serialize_entity_events(outcome->events)});
  }
  return write_mutate_result(outcome);
}

Result<json::JsonText> mutate_bulk(cloud_data::CanonicalDatabase& db,
                                   const BulkMutationRequest& request) {
  return write_mutate_result(
      apply_bulk_mutation(db, request, HistoryMode::new_change(request.skip_history)));
}

}  // namespace tavrenlok::mutations
