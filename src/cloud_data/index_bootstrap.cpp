// The query index bootstrap: see index_bootstrap.h.
#include "cloud_data/index_bootstrap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "cloud_data/metadata.h"
#include "cloud_data/perf.h"
#include "query_engine/projection.h"
#include "query_engine/worker_pool.h"

namespace tavrenlok::cloud_data {

using query_engine::DocId;
using query_engine::IndexedDocument;
using query_engine::QueryIndex;
using query_engine::Value;
using query_engine::ValueParser;
using query_engine::WorkerPool;

namespace {

constexpr std::string_view kAssignDocIds =
    "INSERT OR IGNORE INTO canonical_doc_ids(object, id) SELECT object, id FROM canonical_entities";

constexpr std::string_view kSelectLive = "SELECT object, id, data FROM canonical_entities";

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_BLOB:
      return "Blob";
    case SQLITE_NULL:
      return "Null";
    default:
      return "Text";
  }
}

Result<std::string_view> named_text_column(sqlite::Statement& st, int col, std::string_view name) {
  int type = sqlite3_column_type(st.handle(), col);
  if (type != SQLITE_TEXT)
    return fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), col, name));
  return st.column_text_view(col);
}

}  // namespace

void add_bootstrap_materialized_fields(QueryIndex& index) {
  for (const auto& [object, field] : query_engine::bootstrap_materialized_fields())
    index.mark_materialized(object, field);
}

void build_bootstrap_sort_orders(QueryIndex& index) {
  for (const auto& [object, field] : query_engine::bootstrap_sort_orders())
    index.materialize_field(object, field);
}

namespace {

// Rows are read on the calling thread and parsed on the pool, a chunk at a
// time, so the raw text of the whole library is never held at once. A
// chunk's texts share one buffer.
constexpr size_t kChunkRows = 4096;
constexpr size_t kThreadedDocuments = 20000;

struct RawRow {
  std::string object;
  std::string id;
  size_t data_offset = 0;
  size_t data_size = 0;
  std::optional<int64_t> doc_id;  // none: no canonical_doc_ids row yet
  Result<Value> fields = Value();
};

// (object, id) -> doc id for every row of canonical_doc_ids: one buffer of
// keys and an open-addressing table over it, no allocation per row.
class DocIdTable {
 public:
  void add(std::string_view object, std::string_view id, int64_t doc) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    uint64_t h = hash(object, id);
    size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = Slot{h, static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(object.size() + id.size()),
                     static_cast<uint32_t>(object.size()), doc};
    keys_.append(object).append(id);
    ++size_;
  }
  std::optional<int64_t> find(std::string_view object, std::string_view id) const {
    if (size_ == 0) return std::nullopt;
    uint64_t h = hash(object, id);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask; slots_[i].hash != 0; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.hash == h && s.object_size == object.size() && s.size == object.size() + id.size() &&
          std::memcmp(keys_.data() + s.offset, object.data(), object.size()) == 0 &&
          std::memcmp(keys_.data() + s.offset + s.object_size, id.data(), id.size()) == 0)
        return s.doc;
    }
    return std::nullopt;
  }
  size_t size() const { return size_; }

 private:
  struct Slot {
    uint64_t hash = 0;  // never 0 when used
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t object_size = 0;
    int64_t doc = 0;
  };
  static uint64_t hash(std::string_view object, std::string_view id) {
    uint64_t h = std::hash<std::string_view>{}(id) ^
                 (std::hash<std::string_view>{}(object) * 0x9E3779B97F4A7C15ULL);
    h ^= h >> 29;
    return h | 1;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.hash == 0) continue;
      size_t i = s.hash & mask;
      while (slots_[i].hash != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  std::string keys_;
  size_t size_ = 0;
};

Result<Value> read_fields(std::string_view object, std::string_view data) {
  thread_local ValueParser parser;
  if (!query_engine::is_projected_object(object)) return parser.parse(data);
  // Only the projected members are read out of the record.
  TAV_TRY_ASSIGN(query_engine::ValueRef partial,
                 parser.parse_members(data, query_engine::eager_fields(object),
                                      query_engine::eager_field_ids(object)));
  return query_engine::project_eager_fields(object, partial);
}

Result<DocId> checked_doc_id(int64_t v) {
  if (v < 0 || v > std::numeric_limits<uint32_t>::max())
    return fail(fmt::format("Integer {} is out of range at index 0", v));
  return static_cast<DocId>(v);
}

}  // namespace

Result<QueryIndex> bootstrap_query_index(sqlite::Database& db) {
  Stopwatch watch;
  // The doc ids are read into memory once and matched to the records by
  // hash lookup: the same pairs the join of the two tables gives, without
  // a B-tree probe per record. Records without a doc id yet get one from
  // the assigning statement, which otherwise would insert nothing.
  DocIdTable doc_ids;
  int64_t highest_doc_id = 0;
  {
    TAV_TRY_ASSIGN(sqlite::Statement st, db.prepare("SELECT doc_id, object, id FROM canonical_doc_ids"));
    while (true) {
      TAV_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      const int64_t doc = st.column_int(0);
      highest_doc_id = std::max(highest_doc_id, doc);
      doc_ids.add(st.column_text_view(1), st.column_text_view(2), doc);
    }
  }
  // Helper threads pay off for large libraries only: starting, waking and
  // joining them costs more than a small library's whole index.
  WorkerPool pool(doc_ids.size() < kThreadedDocuments ? 1 : WorkerPool::default_threads());
  std::vector<IndexedDocument> documents;
  documents.reserve(doc_ids.size());
  std::vector<RawRow> unnumbered;
  {
    TAV_TRY_ASSIGN(sqlite::Statement st, db.prepare(kSelectLive));
    // Two chunks: the pool parses one while this thread reads the next.
    struct Chunk {
      std::vector<RawRow> rows;
      std::string texts;
    } chunks[2];
    bool done = false;
    auto read_chunk = [&](Chunk& c) -> Status {
      c.rows.clear();
      c.texts.clear();
      while (!done && c.rows.size() < kChunkRows) {
        TAV_TRY_ASSIGN(bool row, st.step());
        if (!row) {
          done = true;
          break;
        }
        TAV_TRY_ASSIGN(std::string_view object, named_text_column(st, 0, "object"));
        TAV_TRY_ASSIGN(std::string_view id, named_text_column(st, 1, "id"));
        TAV_TRY_ASSIGN(std::string_view data, named_text_column(st, 2, "data"));
        c.rows.push_back(RawRow{std::string(object), std::string(id), c.texts.size(), data.size(),
                                doc_ids.find(object, id)});
        c.texts.append(data);
      }
      return {};
    };
    Status read = read_chunk(chunks[0]);
    for (size_t cur = 0; read && !chunks[cur].rows.empty(); cur ^= 1) {
      Chunk& c = chunks[cur];
      auto parse = [&](size_t i) {
        RawRow& r = c.rows[i];
        r.fields = read_fields(r.object, std::string_view(c.texts).substr(r.data_offset, r.data_size));
      };
      pool.start(c.rows.size(), parse);
      read = read_chunk(chunks[cur ^ 1]);
      pool.finish();
      // Faults are reported in row order, as a row-by-row reading would.
      for (RawRow& r : c.rows) {
        if (!r.fields) return std::unexpected(r.fields.error());
        if (!r.doc_id) {
          unnumbered.push_back(std::move(r));
          continue;
        }
        TAV_TRY_ASSIGN(DocId doc, checked_doc_id(*r.doc_id));
        documents.push_back(IndexedDocument{std::move(r.object), std::move(r.id), std::move(*r.fields), doc});
      }
    }
    if (!read) return std::unexpected(read.error());
  }
  doc_ids = DocIdTable();
  if (!unnumbered.empty()) {
    // The numbers the assigning statement hands out all lie above every
    // number ever given (the table counts with AUTOINCREMENT): one read of
    // those rows numbers every new record, however many there are (a
    // snapshot into a fresh library has nothing else).
    TAV_TRY_STATUS(db.exec(kAssignDocIds));
    TAV_TRY_ASSIGN(sqlite::Statement st,
                   db.prepare("SELECT doc_id, object, id FROM canonical_doc_ids WHERE doc_id > ?1"));
    st.bind(1, highest_doc_id);
    DocIdTable added;
    while (true) {
      TAV_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      added.add(st.column_text_view(1), st.column_text_view(2), st.column_int(0));
    }
    for (RawRow& r : unnumbered) {
      std::optional<int64_t> found = added.find(r.object, r.id);
      if (!found) return fail(std::string(sqlite::kNoRowsText));
      TAV_TRY_ASSIGN(DocId doc, checked_doc_id(*found));
      documents.push_back(IndexedDocument{std::move(r.object), std::move(r.id), std::move(*r.fields), doc});
    }
  }
  QueryIndex index;
  index.bulk_load(std::move(documents), pool);
  add_bootstrap_materialized_fields(index);
  index.compute_link_counts();
  index.materialize_fields(query_engine::bootstrap_sort_orders(), pool);
  index.finish_changes();

  double ms = watch.elapsed_ms();
  size_t count = index.document_count();
  TAV_TRY_STATUS(write_metadata_millis(db, "p0_bootstrap_ms", ms));
  TAV_TRY_STATUS(write_metadata_int(db, "p0_document_count", static_cast<int64_t>(count)));
  perf_line(fmt::format("P0 projection/index bootstrap: {}ms ({} documents)", one_decimal(ms), count));
  return index;
}

}  // namespace tavrenlok::cloud_data
