// Entity change events and the plan commands' reply: see entity_events.h.
#include "mutations/entity_events.h"

#include "common/json_array.h"
#include "common/time.h"
#include "mutations/store_access.h"

namespace tavrenlok::mutations {

using json::Json;

namespace {

// Builds the nested settings payload {data:{data:{key,updatedAt,value},object,operation},object}.
// `key` is the record id passed in, not the record's own "key" member. The value is null when the
// record is not an object or has no "value" member, as with the "bare" setting in the tests.
EntityEvent settings_event(const std::string& key, const Json& data) {
  Json value = nullptr;
  if (data.is_object()) {
    if (auto it = data.find("value"); it != data.end()) value = *it;
  }
  Json inner = Json::object();
  inner["key"] = key;
  // Stamped when the event is built, so events built in one call can carry different times.
  inner["updatedAt"] = time::now_rfc3339();
  inner["value"] = std::move(value);
  Json middle = Json::object();
  middle["data"] = std::move(inner);
  middle["object"] = "user_settings";
  middle["operation"] = "update";
  Json payload = Json::object();
  payload["data"] = std::move(middle);
  payload["object"] = "user_settings";
  return EntityEvent{"SETTINGS_UPDATE", std::move(payload)};
}

}  // namespace

// Reads each key's live row after the change and pairs it with its before-image. Events follow
// KeySet order: object first, then id.
Result<std::vector<EntityEvent>> build_entity_events(sqlite::Database& conn, const KeySet& keys,
                                                     const BeforeImages& before) {
  std::vector<EntityEvent> events;
  events.reserve(keys.size());
  for (const EntityKey& key : keys) {
    TAV_TRY_ASSIGN(std::optional<Json> after,
                   load_record_data(conn, RecordTable::Live, key.object, key.id));
    // A settings key ignores its before-image. It yields an event only while its row still exists,
    // so a removed setting yields nothing.
    if (key.object == "user_settings") {
      if (after) events.push_back(settings_event(key.id, *after));
      continue;
    }
    const std::optional<Json>* prior = nullptr;
    // An entry holding std::nullopt counts the same as no entry: the row did not exist before.
    if (auto it = before.find(key); it != before.end() && it->second) prior = &it->second;
    // Absent both before and after stays "ENTITY_UPDATED". The test key "never" shows this, with
    // null data and null previousState.
    const char* type = "ENTITY_UPDATED";
    if (!prior && after) type = "ENTITY_CREATED";
    if (prior && !after) type = "ENTITY_DELETED";
    Json payload = Json::object();
    // Moving out of `after` is fine because nothing reads it later in this iteration.
    payload["data"] = after ? std::move(*after) : Json(nullptr);
    payload["entityId"] = key.id;
    payload["object"] = key.object;
    // Copied, because `before` is const and the caller still owns it.
    payload["previousState"] = prior ? **prior : Json(nullptr);
    events.push_back(EntityEvent{type, std::move(payload)});
  }
  return events;
}

std::string serialize_entity_events(const std::vector<EntityEvent>& events) {
  return json::array_text(events, [](const EntityEvent& e) {
    // Each element writes "type" before "payload".
    return json::OrderedWriter().string("type", e.type).value("payload", e.payload).finish().text;
  });
}

// "events" is always written, even as []. Each optional member is written whenever it is engaged,
// zero and false included.
Result<json::JsonText> write_mutation_result(const Result<MutationCommandResult>& result) {
  if (!result) return std::unexpected(result.error());
  const MutationCommandResult& r = *result;
  json::OrderedWriter w;
  if (r.mutation_id) w.string("mutationId", *r.mutation_id);
  w.raw("events", serialize_entity_events(r.events));
  if (r.affected_count) w.integer("affectedCount", *r.affected_count);
  if (r.removed_count) w.integer("removedCount", *r.removed_count);
  if (r.has_more) w.boolean("hasMore", *r.has_more);
  if (r.deleted_count) w.integer("deletedCount", *r.deleted_count);
  return w.finish();
}

}  // namespace tavrenlok::mutations
