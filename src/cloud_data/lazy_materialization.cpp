// Lazy field materialization: see lazy_materialization.h.
#include "cloud_data/lazy_materialization.h"

#include <iterator>
#include <memory>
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
using query_engine::MaterializedRow;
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

// A record as read: its id, the reader's message when its data is not
// JSON, and its values (doc id filled in against the index they go into).
struct Row {
  std::string id;
  std::optional<Error> unreadable;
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
    const std::vector<std::string>& fields, const std::function<void()>& before_apply) {
  Stopwatch watch;
  bool wants_colour = false;
  for (const std::string& f : fields) wants_colour = wants_colour || f == "imageColor";

  // A scan of the table: the object's records are most of it, and reading
  // it in page order is about twice as fast as going through the primary
  // key's index (a seek per row). The order of the rows plays no part.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare("SELECT id, data FROM canonical_entities NOT INDEXED WHERE object = ?1"));
  st.bind(1, object);
  std::vector<std::string_view> keys;
  for (const std::string& f : fields) add_source_keys(f, keys);
  std::vector<query_engine::FieldId> key_ids;
  for (std::string_view k : keys) key_ids.push_back(query_engine::FieldNames::intern(k));

  // Every row is read without the index: a promotion may install its
  // index while this pass runs (it does so without the connection), so
  // which rows belong to indexed documents is only decided below, against
  // the index the values go into. The rows are read in chunks, and each
  // chunk is parsed on the pool's threads while the next one is read.
  struct Chunk {
    std::vector<Row> rows;
    std::vector<MaterializedRow> values;
    std::vector<std::string> texts;
  };
  std::vector<std::unique_ptr<Chunk>> chunks;
  std::optional<query_engine::WorkerPool> pool;
  Chunk* parsing = nullptr;
  auto parse_one = [&](size_t i) {
    thread_local query_engine::ValueParser parser;
    Chunk& c = *parsing;
    auto record = parser.parse_members(c.texts[i], keys, key_ids);
    if (!record) {
      c.rows[i].unreadable = std::move(record.error());
      return;
    }
    MaterializedRow& row = c.values[i];
    row.values.reserve(fields.size());
    for (const std::string& f : fields) {
      if (f == "imageColor") {
        row.values.emplace_back();
        continue;
      }
      row.values.push_back(query_engine::field_values_of(*record, f));
    }
    if (wants_colour) row.colour = query_engine::dominant_color_of(*record);
  };
  auto finish_parse = [&] {
    if (!parsing) return;
    pool->finish();
    parsing->texts = {};
    parsing = nullptr;
  };
  for (bool more = true; more;) {
    auto chunk = std::make_unique<Chunk>();
    chunk->rows.reserve(kParseChunkRows);
    chunk->texts.reserve(kParseChunkRows);
    while (chunk->rows.size() < kParseChunkRows) {
      TAV_TRY_ASSIGN(more, st.step());
      if (!more) break;
      Row row;
      TAV_TRY_ASSIGN(row.id, query_engine::text_column(st, 0));
      TAV_TRY_ASSIGN(std::string data, query_engine::text_column(st, 1));
      chunk->rows.push_back(std::move(row));
      chunk->texts.push_back(std::move(data));
    }
    finish_parse();
    if (chunk->rows.empty()) break;
    chunk->values.resize(chunk->rows.size());
    if (!pool)
      pool.emplace(chunk->rows.size() < kParseChunkRows ? 1 : query_engine::WorkerPool::default_threads());
    parsing = chunk.get();
    pool->start(chunk->rows.size(), parse_one);
    chunks.push_back(std::move(chunk));
  }
  finish_parse();
  if (!pool) pool.emplace(1);

  std::vector<Row> rows;
  std::vector<MaterializedRow> values;
  rows.reserve(chunks.size() * kParseChunkRows);
  values.reserve(chunks.size() * kParseChunkRows);
  for (auto& c : chunks) {
    std::move(c->rows.begin(), c->rows.end(), std::back_inserter(rows));
    std::move(c->values.begin(), c->values.end(), std::back_inserter(values));
  }
  chunks.clear();

  // Which rows have documents in `idx`; unreadable data of one of them
  // fails before the index is touched.
  auto find_documents = [&](const QueryIndex& idx) -> Status {
    const size_t blocks = (rows.size() + kParseChunkRows - 1) / kParseChunkRows;
    pool->parallel_for(blocks, [&](size_t b) {
      const size_t end = std::min(rows.size(), (b + 1) * kParseChunkRows);
      for (size_t i = b * kParseChunkRows; i < end; ++i) values[i].doc = idx.doc_id_of(object, rows[i].id);
    });
    for (size_t i = 0; i < rows.size(); ++i)
      if (values[i].doc && rows[i].unreadable) return std::unexpected(*rows[i].unreadable);
    return {};
  };

  // The values, postings and orders are made under the read lock (readers
  // go on meanwhile) and swapped in under the write lock, provided no
  // write came in between (a promotion installing its index); else they are
  // made again against the index now installed. After a few such races
  // the work is done under the write lock, as it always may be.
  constexpr int kPrepareAttempts = 3;
  std::optional<query_engine::PreparedMaterialization> replaced;
  bool applied = false;
  for (int attempt = 0; attempt < kPrepareAttempts && !applied; ++attempt) {
    uint64_t stamp = 0;
    query_engine::PreparedMaterialization prepared;
    {
      TAV_TRY_ASSIGN(auto guard, index.read());
      stamp = index.write_stamp();
      TAV_TRY_STATUS(find_documents(*guard));
      prepared = guard->prepare_materialization(object, fields, values, *pool);
    }
    if (before_apply) before_apply();
    TAV_TRY_ASSIGN(auto guard, index.write());
    if (index.stamp_before_write() != stamp) continue;
    guard->apply_materialization(prepared, *pool);
    replaced = std::move(prepared);  // freed once the lock is given back
    applied = true;
  }

  if (!applied) {
    TAV_TRY_ASSIGN(auto guard, index.write());
    QueryIndex& idx = *guard;
    TAV_TRY_STATUS(find_documents(idx));
    for (const MaterializedRow& row : values) {
      if (!row.doc) continue;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == "imageColor") {
          if (row.colour) idx.set_color(*row.doc, row.colour);
        } else if (row.values[i]) {
          idx.index_materialized_value(*row.doc, fields[i], row.values[i]->ref());
        }
      }
    }
    for (const std::string& f : fields) {
      idx.mark_materialized(object, f);
      idx.materialize_field(object, f);
    }
    idx.finish_changes();
  }
  const double share = watch.elapsed_ms() / static_cast<double>(fields.size());
  std::vector<LazyMaterialization> done;
  for (const std::string& f : fields) {
    perf_line(fmt::format("lazy field materialization: {} {}ms", f, one_decimal(share)));
    done.push_back({f, share});
  }
  return done;
}

}  // namespace tavrenlok::cloud_data
