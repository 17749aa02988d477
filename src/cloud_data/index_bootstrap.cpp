// The query index bootstrap: see index_bootstrap.h.
#include "cloud_data/index_bootstrap.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_data/metadata.h"
#include "cloud_data/perf.h"
#include "query_engine/field_names.h"
#include "query_engine/function_ref.h"
#include "query_engine/projection.h"
#include "query_engine/worker_pool.h"

namespace tavrenlok::cloud_data {

using query_engine::DocId;
using query_engine::FunctionRef;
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
// About the bytes of a record's object name and id together.
constexpr size_t kKeyBytesPerRecord = 40;

// Where one row's texts lie in its chunk's buffer: the object, the id and
// the data, one after the other.
struct RowText {
  size_t offset = 0;
  uint32_t object_size = 0;
  uint32_t id_size = 0;
  size_t data_size = 0;
};

struct RawRow {
  std::string object;
  std::string id;
  std::optional<int64_t> doc_id;  // none: no canonical_doc_ids row yet
  Result<Value> fields = Value();
};

// (object, id) -> doc id for every row of canonical_doc_ids: one buffer of
// keys and an open-addressing table over it, no allocation per row.
class DocIdTable {
 public:
  // Room for about `entries` pairs without growing.
  void reserve(size_t entries, size_t key_bytes) {
    if (size_ != 0) return;
    size_t slots = 1024;
    while (slots < entries * 2) slots *= 2;
    slots_.assign(slots, Slot{});
    keys_.reserve(key_bytes);
  }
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

// A record's indexed fields, with a bookmark's link fields in place (zero
// until the bulk load writes the counts).
Result<Value> read_fields(std::string_view object, std::string_view data) {
  thread_local ValueParser parser;
  Result<Value> fields;
  if (!query_engine::is_projected_object(object)) {
    fields = parser.parse(data);
  } else {
    // Only the projected members are read out of the record.
    TAV_TRY_ASSIGN(query_engine::ValueRef partial,
                   parser.parse_members(data, query_engine::eager_fields(object),
                                        query_engine::eager_field_ids(object)));
    fields = query_engine::project_eager_fields(object, partial);
  }
  if (fields) QueryIndex::add_link_placeholders(query_engine::FieldNames::intern(object), *fields);
  return fields;
}

Result<DocId> checked_doc_id(int64_t v) {
  if (v < 0 || v > std::numeric_limits<uint32_t>::max())
    return fail(fmt::format("Integer {} is out of range at index 0", v));
  return static_cast<DocId>(v);
}

// The rowids of the live table, first to last (an empty span when it is
// empty): the bound of the number of records, known before any is read.
struct RowidSpan {
  int64_t first = 0;
  int64_t last = -1;
  uint64_t count() const { return last < first ? 0 : static_cast<uint64_t>(last - first) + 1; }
};

Result<RowidSpan> rowid_span(sqlite::Database& db) {
  // Two subqueries, each answered from one end of the table's B-tree.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 db.prepare("SELECT (SELECT min(rowid) FROM canonical_entities), "
                            "(SELECT max(rowid) FROM canonical_entities)"));
  TAV_TRY_ASSIGN(bool row, st.step());
  RowidSpan span;
  if (row && !st.is_null(0) && !st.is_null(1)) {
    span.first = st.column_int(0);
    span.last = st.column_int(1);
  }
  return span;
}

// One more connection to the library, reading live rows by rowid range and
// parsing each as it is read (straight from SQLite's buffer).
class RangeReader {
 public:
  static std::unique_ptr<RangeReader> open(const std::string& path) {
    auto db = sqlite::Database::open_read_only(path);
    if (!db || !db->set_busy_timeout(3000)) return nullptr;
    auto st = db->prepare("SELECT object, id, data FROM canonical_entities WHERE rowid BETWEEN ?1 AND ?2");
    if (!st) return nullptr;
    return std::unique_ptr<RangeReader>(new RangeReader(std::move(*db), std::move(*st)));
  }

  // False at the first row that is not read and parsed cleanly.
  bool read(int64_t first, int64_t last, std::vector<RawRow>& out) {
    st_.reset();
    st_.bind(1, first).bind(2, last);
    while (true) {
      Result<bool> row = st_.step();
      if (!row) return false;
      if (!*row) return true;
      for (int col = 0; col < 3; ++col)
        if (sqlite3_column_type(st_.handle(), col) != SQLITE_TEXT) return false;
      std::string_view object = st_.column_text_view(0);
      RawRow& r = out.emplace_back();
      r.object.assign(object);
      r.id.assign(st_.column_text_view(1));
      r.fields = read_fields(object, st_.column_text_view(2));
      if (!r.fields) return false;
    }
  }

 private:
  RangeReader(sqlite::Database db, sqlite::Statement st) : db_(std::move(db)), st_(std::move(st)) {}
  sqlite::Database db_;
  sqlite::Statement st_;
};

constexpr size_t kRangesPerThread = 4;

// The live rows read on several connections at once, a rowid range per
// task, in rowid order (the order of the plain table scan), while this
// thread runs `meanwhile` (which may use `db`). Nothing (and the caller
// reads on `db` as before, which also reports any fault in its place) when
// that cannot be done: a database without a file, an open transaction on
// `db`, a connection that does not open, any row that does not read or
// parse cleanly, or a change committed by another connection meanwhile
// (the ranges would then not be one state of the table).
Result<std::optional<std::vector<std::vector<RawRow>>>> read_in_parallel(
    sqlite::Database& db, const RowidSpan& span, WorkerPool& pool, FunctionRef<Status()> meanwhile) {
  using Rows = std::vector<std::vector<RawRow>>;
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (!file || !*file || db.in_transaction() || span.first < 0 || span.count() == 0 ||
      sqlite3_threadsafe() == 0) {
    TAV_TRY_STATUS(meanwhile());
    return std::optional<Rows>();
  }
  const std::string path(file);
  TAV_TRY_ASSIGN(int64_t version, sqlite::query_int(db, "PRAGMA data_version"));
  const size_t parts = static_cast<size_t>(std::min<uint64_t>(span.count(), pool.size() * kRangesPerThread));
  auto bound = [&](size_t p) {
    return span.first + static_cast<int64_t>(static_cast<unsigned __int128>(span.count()) * p / parts);
  };
  Rows rows(parts);
  std::mutex mu;
  std::vector<std::unique_ptr<RangeReader>> idle;
  std::atomic<bool> failed{false};
  auto read_part = [&](size_t p) {
    if (failed.load(std::memory_order_relaxed)) return;
    std::unique_ptr<RangeReader> reader;
    {
      std::lock_guard lk(mu);
      if (!idle.empty()) {
        reader = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (!reader) reader = RangeReader::open(path);
    if (!reader || !reader->read(bound(p), bound(p + 1) - 1, rows[p])) {
      failed = true;
      return;
    }
    std::lock_guard lk(mu);
    idle.push_back(std::move(reader));
  };
  pool.start(parts, read_part);
  Status done_meanwhile = meanwhile();
  pool.finish();
  idle.clear();
  TAV_TRY_STATUS(done_meanwhile);
  TAV_TRY_ASSIGN(int64_t version_after, sqlite::query_int(db, "PRAGMA data_version"));
  if (failed || version_after != version) return std::optional<Rows>();
  return std::optional<Rows>(std::move(rows));
}

}  // namespace

Result<QueryIndex> bootstrap_query_index(sqlite::Database& db, size_t threads) {
  Stopwatch watch;
  // The doc ids are read into memory once and matched to the records by
  // hash lookup: the same pairs the join of the two tables gives, without
  // a B-tree probe per record. Records without a doc id yet get one from
  // the assigning statement, which otherwise would insert nothing.
  DocIdTable doc_ids;
  int64_t highest_doc_id = 0;
  {
    // Sized for the documents of the last bootstrap (the table then never
    // grows, copying itself, while it is read); only a hint, so a missing
    // or unreadable count changes nothing else.
    Result<std::optional<int64_t>> last = read_metadata_int(db, "p0_document_count");
    if (last && *last && **last > 0 && **last < (int64_t{1} << 28)) {
      const size_t n = static_cast<size_t>(**last) + static_cast<size_t>(**last) / 16;
      doc_ids.reserve(n, n * kKeyBytesPerRecord);
    }
  }
  auto read_doc_ids = [&]() -> Status {
    TAV_TRY_ASSIGN(sqlite::Statement st, db.prepare("SELECT doc_id, object, id FROM canonical_doc_ids"));
    while (true) {
      TAV_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      const int64_t doc = st.column_int(0);
      highest_doc_id = std::max(highest_doc_id, doc);
      doc_ids.add(st.column_text_view(1), st.column_text_view(2), doc);
    }
    return {};
  };
  // Helper threads pay off for large libraries only: starting, waking and
  // joining them costs more than a small library's whole index.
  TAV_TRY_ASSIGN(RowidSpan span, rowid_span(db));
  if (threads == 0) threads = span.count() < kThreadedDocuments ? 1 : WorkerPool::default_threads();
  WorkerPool pool(threads);
  // A large library is read on as many connections as the pool has
  // threads while this one reads the doc ids.
  std::optional<std::vector<std::vector<RawRow>>> read_rows;
  if (pool.size() > 1) {
    TAV_TRY_ASSIGN(read_rows, read_in_parallel(db, span, pool, read_doc_ids));
  } else {
    TAV_TRY_STATUS(read_doc_ids());
  }
  std::vector<IndexedDocument> documents;
  documents.reserve(doc_ids.size());
  std::vector<RawRow> unnumbered;
  if (read_rows) {
    // The rows are matched to their doc ids and moved to their places in
    // `documents` on the pool, a part each; a doc id out of range fails the
    // read at the first such row, in row order.
    std::vector<std::vector<RawRow>>& parts = *read_rows;
    struct Tally {
      size_t numbered = 0;
      std::optional<int64_t> out_of_range;
    };
    std::vector<Tally> tallies(parts.size());
    pool.parallel_for(parts.size(), [&](size_t p) {
      for (RawRow& r : parts[p]) {
        r.doc_id = doc_ids.find(r.object, r.id);
        if (!r.doc_id) continue;
        if (!tallies[p].out_of_range && !checked_doc_id(*r.doc_id)) tallies[p].out_of_range = r.doc_id;
        ++tallies[p].numbered;
      }
    });
    std::vector<size_t> offsets(parts.size() + 1, 0);
    for (size_t p = 0; p < parts.size(); ++p) {
      if (tallies[p].out_of_range) return std::unexpected(checked_doc_id(*tallies[p].out_of_range).error());
      offsets[p + 1] = offsets[p] + tallies[p].numbered;
    }
    documents.resize(offsets.back());
    std::vector<std::vector<RawRow>> unnumbered_of(parts.size());
    pool.parallel_for(parts.size(), [&](size_t p) {
      size_t at = offsets[p];
      for (RawRow& r : parts[p]) {
        if (!r.doc_id) {
          unnumbered_of[p].push_back(std::move(r));
          continue;
        }
        documents[at++] = IndexedDocument{std::move(r.object), std::move(r.id), std::move(*r.fields),
                                          static_cast<DocId>(*r.doc_id)};
      }
      parts[p] = std::vector<RawRow>();
    });
    for (std::vector<RawRow>& rows : unnumbered_of)
      for (RawRow& r : rows) unnumbered.push_back(std::move(r));
  } else {
    TAV_TRY_ASSIGN(sqlite::Statement st, db.prepare(kSelectLive));
    // Two chunks: the pool parses one while this thread reads the next.
    // This thread only copies the row's texts (it is the one that cannot
    // be shared out); the strings, the doc id and the fields are made on
    // the pool.
    struct Chunk {
      std::vector<RowText> texts_of;
      std::vector<RawRow> rows;
      std::string texts;
    } chunks[2];
    bool done = false;
    auto read_chunk = [&](Chunk& c) -> Status {
      c.texts_of.clear();
      c.texts.clear();
      while (!done && c.texts_of.size() < kChunkRows) {
        TAV_TRY_ASSIGN(bool row, st.step());
        if (!row) {
          done = true;
          break;
        }
        TAV_TRY_ASSIGN(std::string_view object, named_text_column(st, 0, "object"));
        TAV_TRY_ASSIGN(std::string_view id, named_text_column(st, 1, "id"));
        TAV_TRY_ASSIGN(std::string_view data, named_text_column(st, 2, "data"));
        c.texts_of.push_back(RowText{c.texts.size(), static_cast<uint32_t>(object.size()),
                                     static_cast<uint32_t>(id.size()), data.size()});
        c.texts.append(object).append(id).append(data);
      }
      return {};
    };
    Status read = read_chunk(chunks[0]);
    for (size_t cur = 0; read && !chunks[cur].texts_of.empty(); cur ^= 1) {
      Chunk& c = chunks[cur];
      c.rows.resize(c.texts_of.size());
      auto parse = [&](size_t i) {
        const RowText& t = c.texts_of[i];
        std::string_view texts = std::string_view(c.texts).substr(t.offset);
        std::string_view object = texts.substr(0, t.object_size);
        std::string_view id = texts.substr(t.object_size, t.id_size);
        RawRow& r = c.rows[i];
        r.object.assign(object);
        r.id.assign(id);
        r.doc_id = doc_ids.find(object, id);
        r.fields = read_fields(object, texts.substr(t.object_size + t.id_size, t.data_size));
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
