// The snapshot download: see snapshot_download.h.
#include "sync/snapshot_download.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>

#include "auth/auth_service.h"
#include "cloud_data/manifest.h"
#include "common/http.h"
#include "sync/snapshot_line_fast.h"
#include "sync/snapshot_promotion.h"
#include "sync/sync_run.h"

namespace tavrenlok::sync {

namespace {

using json::Json;

constexpr std::string_view kRecordTypes[] = {"bookmarks",   "backlinks",   "tags",        "log_book",
                                             "collections", "annotations", "activity_log"};
constexpr std::string_view kSkippedSettings[] = {"id",      "_id",       "userId",
                                                 "version", "createdAt", "updatedAt"};

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool blank(std::string_view s) {
  for (char c : s)
    if (!is_ascii_space(c)) return false;
  return true;
}

std::string text_or_empty(const Json& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Status record_row(std::string_view type, std::string object, const Json& data,
                  SnapshotState& state) {
  const auto missing = [&] { return fail(fmt::format("Snapshot {} record is missing an id", type)); };
  if (!data.is_object()) return missing();
  const Json* id = nullptr;
  if (auto it = data.find("_id"); it != data.end()) {
    id = &*it;
  } else if (auto it2 = data.find("id"); it2 != data.end()) {
    id = &*it2;
  }
  if (!id || !id->is_string()) return missing();
  CanonicalRow row;
  row.object = std::move(object);
  row.id = id->get<std::string>();
  row.title = text_or_empty(data, "title");
  row.description = text_or_empty(data, "description");
  row.url = text_or_empty(data, "url");
  if (auto it = data.find("note"); it != data.end() && !it->is_null())
    row.note = it->is_string() ? it->get<std::string>() : json::write_value(*it);
  row.data = json::write_value(data);
  state.batch.push_back(std::move(row));
  return {};
}

void settings_row(const std::string& key, const Json& value, SnapshotState& state) {
  CanonicalRow row;
  row.object = "user_settings";
  row.id = key;
  row.data = json::write_value(Json{{"_id", key}, {"key", key}, {"value", value}});
  state.batch.push_back(std::move(row));
}

void settings_rows(const Json& data, SnapshotState& state) {
  if (data.is_object()) {
    if (auto key = data.find("key"); key != data.end() && key->is_string()) {
      auto value = data.find("value");
      settings_row(key->get<std::string>(), value == data.end() ? Json() : *value, state);
      return;
    }
  }
  const Json* map = nullptr;
  if (data.is_object()) {
    auto inner = data.find("settings");
    map = inner != data.end() && inner->is_object() ? &*inner : &data;
  }
  if (!map) return;
  for (const auto& [name, value] : map->items()) {
    if (std::find(std::begin(kSkippedSettings), std::end(kSkippedSettings), name) !=
        std::end(kSkippedSettings))
      continue;
    settings_row(name, value, state);
  }
}

void read_marker(const Json& data, SnapshotState& state) {
  if (!data.is_object()) return;
  if (auto it = data.find("epoch"); it != data.end() && it->is_string())
    state.epoch = it->get<std::string>();
  if (auto it = data.find("headSeq"); it != data.end()) {
    if (it->is_number_unsigned()) {
      const uint64_t u = it->get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        state.head_sequence = static_cast<int64_t>(u);
    } else if (it->is_number_integer()) {
      state.head_sequence = it->get<int64_t>();
    }
  }
}

}  // namespace

Status parse_snapshot_line(std::string_view line, SnapshotState& state) {
  // Most lines are records already in the stored form: their rows come
  // from the line's bytes without a JSON value being built or written.
  if (line.size() <= kSnapshotLineLimit && read_snapshot_record_fast(line, state)) return {};
  return parse_snapshot_line_full(line, state);
}

Status parse_snapshot_line_full(std::string_view line, SnapshotState& state) {
  if (blank(line)) return {};
  if (line.size() > kSnapshotLineLimit)
    return fail(fmt::format("Invalid snapshot line: line longer than {} bytes", kSnapshotLineLimit));
  auto parsed = json::parse(line);
  if (!parsed) return fail("Invalid snapshot line: " + parsed.error().text());
  Json& v = *parsed;
  if (!v.is_object()) return {};
  auto type_it = v.find("type");
  if (type_it == v.end() || !type_it->is_string()) return {};
  const std::string type = type_it->get<std::string>();
  Json data;
  if (auto it = v.find("data"); it != v.end()) data = std::move(*it);

  if (type == "sync_meta" || type == "sync_complete") {
    read_marker(data, state);
    if (type == "sync_complete") state.complete = true;
    return {};
  }
  if (type == "settings" || type == "user_settings") {
    settings_rows(data, state);
    return {};
  }
  if (type == "highlights") {
    if (data.is_object()) {
      data["objectType"] = "highlight";
      if (!data.contains("type")) data["type"] = "highlight";
      const std::string text = text_or_empty(data, "text");
      if (!data.contains("title")) data["title"] = text;
      if (!data.contains("description")) data["description"] = text;
    }
    return record_row(type, "bookmarks", data, state);
  }
  for (std::string_view t : kRecordTypes)
    if (type == t) return record_row(type, type, data, state);
  return {};
}

Status write_staging_batch(cloud_data::CanonicalDatabase& database,
                           const std::vector<CanonicalRow>& rows) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  TAV_TRY_ASSIGN(auto tx, sqlite::Transaction::begin(*conn));
  TAV_TRY_ASSIGN(auto st, conn->prepare_cached("INSERT OR REPLACE INTO canonical_entities_staging"
                                        "(object, id, data, title, description, note, url) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  for (const auto& r : rows) {
    st.reset();
    st.bind(1, r.object).bind(2, r.id).bind(3, r.data).bind(4, r.title).bind(5, r.description);
    st.bind(6, r.note).bind(7, r.url);
    TAV_TRY_STATUS(st.run());
  }
  return tx.commit();
}

Status clear_staging(cloud_data::CanonicalDatabase& database) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  return conn->exec("DELETE FROM canonical_entities_staging");
}

namespace {

// The stream's consumer; runs on the HTTP client's transfer thread while
// the command waits for the transfer.
//
// Rows are counted and reported in batches of kSnapshotBatchSize, but a
// finished batch is held back and written together with the ones after it,
// up to kStagingGroupRows rows or kStagingGroupDelay after the first of
// them: every commit rewrites each page of the staging table's key that
// its rows touch, and with record ids in no particular order a batch of
// 100 touches nearly a page per row. The progress events are the ones a
// write per batch would give, each sent once its rows are written. Before
// any failure ends the download, the held batches are written first, so the
// staging table and the events are as if each batch had been written as it
// filled. Staged rows are only ever promoted by a complete download, so how
// they are grouped into commits changes nothing after a crash.
struct Download {
  using Clock = std::chrono::steady_clock;

  cloud_data::CanonicalDatabase& database;
  platform::WindowShell* events;
  int status = 0;
  std::optional<Error> error;  // the first failure; stops the transfer
  std::string buffer;
  SnapshotState state;
  uint32_t imported = 0;
  std::vector<CanonicalRow> held;      // finished batches not yet written
  std::vector<std::size_t> held_sizes;  // their sizes, in order
  Clock::time_point held_since;

  void count(std::size_t n) {
    imported = static_cast<uint32_t>(
        std::min<uint64_t>(std::numeric_limits<uint32_t>::max(), uint64_t{imported} + n));
  }

  // Writes the held batches in one transaction, then counts and reports
  // each of them.
  Status write_held() {
    if (held_sizes.empty()) return {};
    auto written = write_staging_batch(database, held);
    held.clear();
    if (!written) {
      held_sizes.clear();
      return written;
    }
    for (std::size_t n : held_sizes) {
      count(n);
      if (events)
        events->emit("cloud-read-progress", json::OrderedWriter().integer("imported", imported).finish());
    }
    held_sizes.clear();
    return {};
  }

  // Takes the full batch; writes what is held once there is enough of it
  // or it has waited long enough.
  Status finish_batch() {
    if (held_sizes.empty()) held_since = Clock::now();
    held.insert(held.end(), std::make_move_iterator(state.batch.begin()),
                std::make_move_iterator(state.batch.end()));
    held_sizes.push_back(state.batch.size());
    state.batch.clear();
    if (held.size() >= kStagingGroupRows || Clock::now() - held_since >= kStagingGroupDelay)
      return write_held();
    return {};
  }

  // Writes the last, unfinished batch: counted, not reported.
  Status write_last() {
    if (state.batch.empty()) return {};
    TAV_TRY_STATUS(write_staging_batch(database, state.batch));
    count(state.batch.size());
    state.batch.clear();
    return {};
  }

  // Ends the download with `failure`, unless writing the batches finished
  // before it fails first.
  Error fail_after_held(Error failure) {
    if (auto s = write_held(); !s) return s.error();
    return failure;
  }

  bool stop(Error failure) {
    error = fail_after_held(std::move(failure));
    return false;
  }

  bool on_head(int code) {
    status = code;
    if (code < 200 || code > 299) return false;
    if (auto cleared = clear_staging(database); !cleared) {
      error = cleared.error();
      return false;
    }
    state.batch.reserve(kSnapshotBatchSize);
    held.reserve(kStagingGroupRows + kSnapshotBatchSize);
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    buffer.append(chunk);
    std::size_t start = 0;
    while (true) {
      const std::size_t lf = buffer.find('\n', start);
      if (lf == std::string::npos) break;
      if (auto s = parse_snapshot_line(std::string_view(buffer).substr(start, lf - start), state); !s)
        return stop(s.error());
      start = lf + 1;
      if (state.batch.size() >= kSnapshotBatchSize) {
        if (auto s = finish_batch(); !s) {
          error = s.error();
          return false;
        }
      }
    }
    buffer.erase(0, start);
    if (buffer.size() > kSnapshotLineLimit)
      return stop(Error(fmt::format("Invalid snapshot line: line longer than {} bytes", kSnapshotLineLimit)));
    return true;
  }
};

// Connection settings for the whole download, the promotion included, put
// back when the command ends however it ends. With SQLite's small default
// page cache, every staging transaction reads the key's pages back from the
// log before it writes them out again, and the promotion (which copies
// every record into the live table in one transaction) writes the same
// index pages out again and again. A commit that finds the log past the
// backstop threshold copies the whole log into the file while the caller
// waits, which the background checkpoint does meanwhile anyway. Commits
// sync as before: only who checkpoints differs. The connection lock is
// taken only to set and to put back.
class DownloadSettings {
 public:
  // A negative size counts KiB: 64 MiB.
  static constexpr int kCacheKiB = -65536;
  explicit DownloadSettings(cloud_data::CanonicalDatabase& database) : database_(database) {}
  DownloadSettings(const DownloadSettings&) = delete;
  DownloadSettings& operator=(const DownloadSettings&) = delete;
  Status apply() {
    TAV_TRY_ASSIGN(auto conn, database_.connection.lock());
    TAV_TRY_ASSIGN(cache_size_, sqlite::query_int(*conn, "PRAGMA cache_size"));
    TAV_TRY_ASSIGN(autocheckpoint_, sqlite::query_int(*conn, "PRAGMA wal_autocheckpoint"));
    active_ = true;
    TAV_TRY_STATUS(conn->exec(fmt::format("PRAGMA cache_size={}", kCacheKiB)));
    return conn->exec("PRAGMA wal_autocheckpoint=0");
  }
  ~DownloadSettings() {
    if (!active_) return;
    auto conn = database_.connection.lock();
    if (!conn) return;
    (void)(*conn)->exec(fmt::format("PRAGMA cache_size={}", cache_size_));
    (void)(*conn)->exec(fmt::format("PRAGMA wal_autocheckpoint={}", autocheckpoint_));
  }

 private:
  cloud_data::CanonicalDatabase& database_;
  int64_t cache_size_ = 0;
  int64_t autocheckpoint_ = 0;
  bool active_ = false;
};

}  // namespace

boost::asio::awaitable<Result<json::JsonText>> refresh_read_snapshot(
    auth::AuthService& auth, cloud_data::CanonicalDatabase& database, platform::WindowShell* events) {
  if (auto owned = co_await check_library_owner(auth, database); !owned) co_return fail(owned.error());
  auto guard = co_await database.sync_lock.lock();
  if (auto restored = auth.restore_session(); !restored) co_return fail(restored.error());
  auto token = auth.current_session_token();
  if (!token) co_return fail(token.error());
  if (!*token) co_return fail(std::string(auth::kAuthRequired));
  DownloadSettings settings(database);
  if (auto applied = settings.apply(); !applied) co_return fail(applied.error());

  auto download = std::make_shared<Download>(Download{database, events});
  auto sink = std::make_shared<http::BodySink>();
  sink->on_head = [download](int status, const http::Headers&) { return download->on_head(status); };
  sink->on_chunk = [download](std::string_view chunk) { return download->on_chunk(chunk); };
  http::Request request = http::Request::post(auth.api_url("/stream-data"));
  request.bearer(**token).header("Accept", "application/x-ndjson");
  request.sink = sink;

  auto answer = co_await auth.http_client().send(std::move(request));
  if (!answer) co_return fail(answer.error());
  if (answer->status == 401) {
    if (auto cleared = auth.clear_rejected_session(**token); !cleared) co_return fail(cleared.error());
    co_return fail(std::string(auth::kAuthRequired));
  }
  if (!answer->success())
    co_return fail("Snapshot request failed: " + http::status_text(answer->status));
  Download& d = *download;
  if (d.error) co_return fail(*d.error);
  if (answer->body_error) co_return fail(d.fail_after_held(*answer->body_error));
  if (auto s = d.write_held(); !s) co_return fail(s.error());

  if (!blank(d.buffer)) {
    if (auto s = parse_snapshot_line(d.buffer, d.state); !s) co_return fail(s.error());
  }
  if (auto s = d.write_last(); !s) co_return fail(s.error());
  if (!d.state.complete || d.state.epoch.empty() || d.state.head_sequence < 0) {
    if (auto s = clear_staging(database); !s) co_return fail(s.error());
    co_return fail("Snapshot ended without an authoritative completion marker");
  }
  auto manifest = promote_snapshot(database, d.state.epoch, d.state.head_sequence);
  if (!manifest) co_return fail(manifest.error());
  const json::JsonText manifest_text = cloud_data::serialize_read_manifest(*manifest);
  if (events) events->emit("cloud-read-complete", manifest_text);
  co_return json::OrderedWriter()
      .integer("imported", d.imported)
      .string("epoch", d.state.epoch)
      .integer("headSequence", d.state.head_sequence)
      .raw("manifest", manifest_text)
      .finish();
}

}  // namespace tavrenlok::sync
