// The library manifest: see manifest.h.
#include "cloud_data/manifest.h"

#include <cmath>

#include "cloud_data/metadata.h"

namespace tavrenlok::cloud_data {

// Counts come from one grouped pass over canonical_entities, then the metadata keys are read. A
// missing or malformed key becomes 0, except last_refreshed_at, which stays empty. Only SQL
// failures return an error.
Result<ReadManifest> read_manifest(sqlite::Database& db) {
  ReadManifest m;
  {
    TAV_TRY_ASSIGN(sqlite::Statement st,
                   db.prepare("SELECT object, COUNT(*) FROM canonical_entities GROUP BY object "
                              "ORDER BY object"));
    while (true) {
      TAV_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      // The map is keyed by object, so the serialized counts come out in ascending order whatever
      // order the query returns.
      m.counts[st.column_text(0)] = st.column_int(1);
    }
  }
  TAV_TRY_ASSIGN(std::optional<int64_t> revision, read_metadata_int(db, "revision"));
  m.revision = revision.value_or(0);
  // Kept optional so that an absent or malformed value is serialized as null rather than 0.
  TAV_TRY_ASSIGN(m.last_refreshed_at, read_metadata_int(db, "last_refreshed_at"));
  TAV_TRY_ASSIGN(std::optional<double> ready, read_metadata_float(db, "database_ready_ms"));
  m.database_ready_ms = ready.value_or(0.0);
  TAV_TRY_ASSIGN(std::optional<double> bootstrap, read_metadata_float(db, "p0_bootstrap_ms"));
  m.p0_index_bootstrap_ms = bootstrap.value_or(0.0);
  TAV_TRY_ASSIGN(std::optional<int64_t> documents, read_metadata_int(db, "p0_document_count"));
  m.p0_document_count = documents.value_or(0);
  return m;
}

// The top-level members go through OrderedWriter in a fixed order. Performance is a plain Json
// object, whose keys nlohmann keeps sorted, so its members come out in ascending byte order.
json::JsonText serialize_read_manifest(const ReadManifest& m) {
  json::Json counts = json::Json::object();
  for (const auto& [object, count] : m.counts) counts[object] = count;
  // nlohmann writes a non-finite double as null.
  json::Json performance = {{"databaseReadyMs", m.database_ready_ms},
                            {"p0DocumentCount", m.p0_document_count},
                            {"p0IndexBootstrapMs", m.p0_index_bootstrap_ms}};
  json::OrderedWriter w;
  w.integer("revision", m.revision);
  if (m.last_refreshed_at) {
    w.integer("lastRefreshedAt", *m.last_refreshed_at);
  } else {
    w.null("lastRefreshedAt");
  }
  w.value("counts", counts);
  w.value("performance", performance);
  return std::move(w).finish();
}

// The connection lock is held only for the read and is released at the closing brace, before
// serializing.
Result<json::JsonText> get_read_manifest(CanonicalDatabase& db) {
  ReadManifest m;
  {
    TAV_TRY_ASSIGN(auto conn, db.connection.lock());
    TAV_TRY_ASSIGN(m, read_manifest(*conn));
  }
  return serialize_read_manifest(m);
}

}  // namespace tavrenlok::cloud_data
