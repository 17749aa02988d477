// The outbox's states and transitions: see outbox.h.
#include "mutations/outbox.h"

#include <fmt/format.h>

namespace tavrenlok::mutations::outbox {

Status enqueue(sqlite::Database& conn, std::string_view mutation_id, int64_t client_seq,
               std::string_view operations, int64_t now) {
  // The new row starts with retry_count 0 and with created_at equal to updated_at, because both
  // timestamps are bound from the same ?5. Whatever run() reports, such as a constraint failure,
  // is returned unchanged.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("INSERT INTO mutation_outbox(mutation_id,client_seq,operations,"
                                     "status,retry_count,created_at,updated_at) "
                                     "VALUES (?1,?2,?3,?4,0,?5,?5)"));
  st.bind(1, mutation_id).bind(2, client_seq).bind(3, operations).bind(4, kPending).bind(5, now);
  return st.run();
}

Result<std::vector<SendableRow>> read_sendable(sqlite::Database& conn, int limit) {
  // Rows in "awaiting-packet" are excluded here, so an accepted change is never sent twice. ORDER
  // BY client_seq keeps the push order equal to the order the changes were made. In SQLite, a
  // negative `limit` means no upper bound.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare("SELECT mutation_id,operations FROM mutation_outbox\n"
                              "WHERE status IN (?1,?2,?3) ORDER BY client_seq LIMIT ?4"));
  st.bind(1, kPending).bind(2, kError).bind(3, kInFlight).bind(4, limit);
  std::vector<SendableRow> rows;
  while (true) {
    TAV_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    // Both columns are checked before anything is copied. A NULL or non-text operations column
    // therefore fails the whole read and discards the rows gathered so far, instead of sending an
    // empty text.
    for (int col = 0; col < 2; ++col) {
      if (sqlite3_column_type(st.handle(), col) != SQLITE_TEXT)
        return fail(fmt::format("Invalid column type at index {}, expected text", col));
    }
    rows.push_back(SendableRow{st.column_text(0), st.column_text(1)});
  }
  return rows;
}

// The row's current status is not checked, so this moves a row from any state to "in-flight".
Status mark_in_flight(sqlite::Database& conn, std::string_view mutation_id, int64_t now) {
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("UPDATE mutation_outbox SET status=?3,updated_at=?2 "
                                     "WHERE mutation_id=?1"));
  st.bind(1, mutation_id).bind(2, now).bind(3, kInFlight);
  return st.run();
}

Status mark_failed(sqlite::Database& conn, std::string_view mutation_id, std::string_view message,
                   int64_t now) {
  // retry_count is incremented from the stored value, so each call adds exactly one (2 becomes 3).
  // Any earlier error_message is overwritten.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("UPDATE mutation_outbox SET status=?4,retry_count=retry_count+1,"
                                     "error_message=?2,updated_at=?3 WHERE mutation_id=?1"));
  st.bind(1, mutation_id).bind(2, message).bind(3, now).bind(4, kError);
  return st.run();
}

Status mark_replay_failed(sqlite::Database& conn, std::string_view mutation_id,
                          std::string_view message, int64_t now) {
  // The guard skips a row that is already "error" with the same message, so repeated identical
  // replay failures keep the first failure's updated_at. IS NOT compares NULL as a value, so an
  // "error" row with a NULL message is still updated.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("UPDATE mutation_outbox SET status=?4,error_message=?2,"
                                     "updated_at=?3 WHERE mutation_id=?1 AND "
                                     "(status<>?4 OR error_message IS NOT ?2)"));
  st.bind(1, mutation_id).bind(2, message).bind(3, now).bind(4, kError);
  return st.run();
}

Status mark_awaiting_packet(sqlite::Database& conn, std::string_view mutation_id, int64_t now) {
  // error_message is cleared, so a row that failed earlier carries no stale text once the service
  // accepts it.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("UPDATE mutation_outbox SET status=?3,error_message=NULL,"
                                     "updated_at=?2 WHERE mutation_id=?1"));
  st.bind(1, mutation_id).bind(2, now).bind(3, kAwaitingPacket);
  return st.run();
}

Status remove(sqlite::Database& conn, std::string_view mutation_id) {
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("DELETE FROM mutation_outbox WHERE mutation_id=?1"));
  st.bind(1, mutation_id);
  return st.run();
}

// Every "awaiting-packet" row is deleted at once, whatever its id or sequence.
Status remove_awaiting_packet(sqlite::Database& conn) {
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("DELETE FROM mutation_outbox WHERE status=?1"));
  st.bind(1, kAwaitingPacket);
  return st.run();
}

}  // namespace tavrenlok::mutations::outbox
