// Lazy field materialization: see lazy_materialization.h.
#include "cloud_data/lazy_materialization.h"

#include <optional>
#include <set>

#include "cloud_data/perf.h"
#include "query_engine/fts_query.h"
#include "query_engine/record_values.h"
#include "query_engine/value.h"
#include "query_engine/value_text.h"
#include "query_engine/worker_pool.h"

namespace tavrenlok::cloud_data {

namespace {

using query_engine::Lab;
using query_engine::Value;

// Rows parsed per round on the pool's threads; fewer rows in all than this
// are parsed on the calling thread alone.
constexpr size_t kParseChunkRows = 4096;

// The members of a record that field_values_of can read for a field:
// parsing only these keeps the pass short on large records.
void add_source_keys(std::string_view field, std::vector<std::string_view>& keys) {
  keys.push_back(field);
  auto add = [&](std::initializer_list<std::string_view> more) {
    keys.insert(keys.end(), more.begin(), more.end());
  };
  if (field == "global" || field == "content") {
    keys.insert(keys.end(), query_engine::kRecordTextFields.begin(),
                query_engine::kRecordTextFields.end());
  } else if (field == "aiTags" || field.starts_with("ai_")) {
    add({"type", "aiProperties", "aiMeta"});
  } else if (field == "dueDate") {
    add({"task"});
  } else if (field == "hasReminder") {
    add({"reminder_time", "reminderTime", "dueDate", "task"});
  } else if (field == "imageColor") {
    add({"file", "assets", "dominantColor"});
  } else if (field.starts_with("file")) {
    add({"objectType", "file"});
  } else {
    add({"type", "customProperties", "properties"});
  }
}

struct RowValues {
  std::string id;
  std::optional<Error> unreadable;           // the reader's message for data that is not JSON
  std::vector<std::optional<Value>> values;  // one per field; none: no value
  std::optional<Lab> colour;                 // "imageColor"
};

}  // namespace

std::vector<std::string> missing_base_fields(const QueryIndex& index, std::string_view object,
                                             const std::vector<std::string>& requested) {
  std::set<std::string> missing;
  for (const std::string& name : requested) {
    std::string_view base = query_engine::base_field_name(name);
    if (!index.is_materialized(object, base)) missing.emplace(base);
  }
  return {missing.begin(), missing.end()};
}

Result<std::vector<LazyMaterialization>> materialize_fields(
    sqlite::Database& conn, PoisonableSharedMutex<QueryIndex>& index, std::string_view object,
    const std::vector<std::string>& fields) {
  Stopwatch watch;
  bool wants_colour = false;
  for (const std::string& f : fields) wants_colour = wants_colour || f == "imageColor";

  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare("SELECT id, data FROM canonical_entities WHERE object = ?1"));
  st.bind(1, object);
  std::vector<std::string_view> keys;
  for (const std::string& f : fields) add_source_keys(f, keys);
  std::vector<query_engine::FieldId> key_ids;
  for (std::string_view k : keys) key_ids.push_back(query_engine::FieldNames::intern(k));
  // Every row is read without the index: a promotion may install its
  // index while this pass runs (it does so without the connection), so
  // which rows belong to indexed documents is only decided below, against
  // the index the values go into. The rows are read in chunks and each
  // chunk is parsed on the pool's threads (the parse is most of the pass).
  std::vector<RowValues> rows;
  std::vector<std::string> texts;
  std::optional<query_engine::WorkerPool> pool;
  auto parse_chunk = [&](size_t first) {
    const size_t n = rows.size() - first;
    if (n == 0) return;
    if (!pool) pool.emplace(n < kParseChunkRows ? 1 : query_engine::WorkerPool::default_threads());
    pool->parallel_for(n, [&](size_t i) {
      thread_local query_engine::ValueParser parser;
      RowValues& row = rows[first + i];
      auto record = parser.parse_members(texts[i], keys, key_ids);
      if (!record) {
        row.unreadable = std::move(record.error());
        return;
      }
      row.values.reserve(fields.size());
      for (const std::string& f : fields) {
        if (f == "imageColor") {
          row.values.emplace_back();
          continue;
        }
        row.values.push_back(query_engine::field_values_of(*record, f));
      }
      if (wants_colour) row.colour = query_engine::dominant_color_of(*record);
    });
    texts.clear();
  };
  for (;;) {
    TAV_TRY_ASSIGN(bool more, st.step());
    if (!more) break;
    RowValues row;
    TAV_TRY_ASSIGN(row.id, query_engine::text_column(st, 0));
    TAV_TRY_ASSIGN(std::string data, query_engine::text_column(st, 1));
    rows.push_back(std::move(row));
    texts.push_back(std::move(data));
    if (texts.size() == kParseChunkRows) parse_chunk(rows.size() - texts.size());
  }
  parse_chunk(rows.size() - texts.size());

  TAV_TRY_ASSIGN(auto guard, index.write());
  QueryIndex& idx = *guard;
  // Rows without a document are passed over; unreadable data of an
  // indexed record fails before the index is touched.
  for (const RowValues& row : rows)
    if (row.unreadable && idx.doc_id_of(object, row.id)) return std::unexpected(*row.unreadable);
  for (const RowValues& row : rows) {
    auto doc = idx.doc_id_of(object, row.id);
    if (!doc) continue;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == "imageColor") {
        if (row.colour) idx.set_color(*doc, row.colour);
      } else if (row.values[i]) {
        idx.index_materialized_value(*doc, fields[i], row.values[i]->ref());
      }
    }
  }
  const double share = watch.elapsed_ms() / static_cast<double>(fields.size());
  std::vector<LazyMaterialization> done;
  for (const std::string& f : fields) {
    idx.mark_materialized(object, f);
    idx.materialize_field(object, f);
    perf_line(fmt::format("lazy field materialization: {} {}ms", f, one_decimal(share)));
    done.push_back({f, share});
  }
  idx.finish_changes();
  return done;
}

}  // namespace tavrenlok::cloud_data
