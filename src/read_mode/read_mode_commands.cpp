// The read-mode commands: see read_mode_commands.h.
#include "read_mode/read_mode_commands.h"

#include "common/decode.h"
#include "common/http.h"
#include "common/text.h"
#include "read_mode/read_mode_cache.h"
#include "read_mode/read_mode_fetch.h"

namespace tavrenlok::read_mode {

namespace {

using json::Json;

// Builds {"status":"success","data":{"content":html}} with the keys in this order; the inner
// object is finished first and embedded as raw JSON text, and the tests compare the reply text
// exactly.
json::JsonText article_reply(const std::string& html) {
  json::OrderedWriter data;
  data.string("content", html);
  json::OrderedWriter w;
  w.string("status", "success");
  w.raw("data", data.finish());
  return w.finish();
}

// The session is restored before its token is read. A failure of either call is passed on, and no
// token at all answers kAuthRequired.
Result<std::string> session_token(auth::AuthService& auth) {
  TAV_TRY_STATUS(auth.restore_session());
  TAV_TRY_ASSIGN(auto token, auth.current_session_token());
  if (!token) return fail(std::string(auth::kAuthRequired));
  return std::move(*token);
}

}  // namespace

// bookmarkId must be text and url may be absent; a failure reading either field is returned as
// this decode's result.
Result<GetReadModeRequest> GetReadModeRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "GetReadModeRequest", {"bookmarkId", "url"}));
  GetReadModeRequest r;
  TAV_TRY_ASSIGN(r.bookmark_id, rec.text("bookmarkId"));
  TAV_TRY_ASSIGN(r.url, rec.opt_text("url"));
  return r;
}

boost::asio::awaitable<Result<json::JsonText>> get_read_mode(auth::AuthService& auth,
                                                             cloud_data::CanonicalDatabase& database,
                                                             GetReadModeRequest request) {
  // Surrounding Unicode whitespace is trimmed, so " cached " finds the row "cached". A blank id
  // fails before any lock is taken or any request is sent.
  const std::string id(text::trim_unicode_whitespace(request.bookmark_id));
  if (id.empty()) co_return fail(std::string("bookmarkId is required"));
  {
    // The lock lives only in this block, so it is released before the network requests below.
    auto conn = database.connection.lock();
    if (!conn) co_return fail(conn.error());
    auto stored = load_read_mode_cache(**conn, id);
    if (!stored) co_return fail(stored.error());
    // A completed row with non-empty HTML is answered without any session, which works even when
    // signed out. A completed row with empty HTML falls through to the fetch.
    if (*stored && (*stored)->status == "completed" && (*stored)->html && !(*stored)->html->empty())
      co_return article_reply(*(*stored)->html);
  }
  // A session is needed only once the cache cannot answer.
  auto token = session_token(auth);
  if (!token) co_return fail(token.error());

  std::string url;
  // A non-blank url is sent untrimmed (" given " goes out as is). A blank or absent one falls back
  // to the bookmark's address; a failed lookup is ignored and leaves url empty.
  if (request.url && !text::trim_unicode_whitespace(*request.url).empty()) {
    url = *request.url;  // sent as given
  } else {
    auto conn = database.connection.lock();
    if (!conn) co_return fail(conn.error());
    auto found = bookmark_url(**conn, id);
    if (found && *found) url = **found;
  }

  // An HTML failure returns at once and, unlike fetch_read_mode, writes no failed row.
  auto html = co_await fetch_read_mode_html(auth, *token, id, url);
  if (!html) co_return fail(html.error());
  // An images failure is not returned; it only leaves images_json empty in the stored row.
  auto images = co_await fetch_read_mode_images(auth, *token, id);

  // A sign-out or another account while the requests ran: the article
  // belongs to the session that asked, so nothing is stored.
  auto now = auth.current_session_token();
  if (!now) co_return fail(now.error());
  if (!*now || **now != *token) co_return fail(std::string(auth::kAuthRequired));

  auto conn = database.connection.lock();
  if (!conn) co_return fail(conn.error());
  // The row is read again after the requests so that its current content hash is kept.
  auto stored = load_read_mode_cache(**conn, id);
  if (!stored) co_return fail(stored.error());
  ReadModeCacheRow row;
  row.id = id;
  row.status = "completed";
  row.html = *html;
  row.images_json = images ? *images : std::nullopt;
  row.content_hash = *stored ? (*stored)->content_hash : std::nullopt;
  row.url = url.empty() ? std::nullopt : std::optional<std::string>(url);
  // created_at is set to now even when a row already existed.
  row.created_at = now_rfc3339();
  row.updated_at = now_rfc3339();
  if (auto s = store_read_mode_cache(**conn, row); !s) co_return fail(s.error());
  co_return article_reply(*html);
}

boost::asio::awaitable<Result<json::JsonText>> fetch_latest_read_modes(auth::AuthService& auth,
                                                                       cloud_data::CanonicalDatabase& database,
                                                                       SpawnFetch spawn) {
  auto token = session_token(auth);
  if (!token) co_return fail(token.error());
  // A page that does not raise the cursor would be asked for again and
  // again: the loop ends there, and after kMaxReadModePages pages.
  for (int page = 0; page < kMaxReadModePages; ++page) {
    // The cursor is read again on each page, so the value raised at the end of one page becomes
    // the next after_id. With 45 records the requests use after_id 0, then 20, then 40.
    int64_t cursor = 0;
    {
      auto conn = database.connection.lock();
      if (!conn) co_return fail(conn.error());
      auto c = last_read_mode_sync_id(**conn);
      if (!c) co_return fail(c.error());
      cursor = *c;
    }
    http::Request request = http::Request::get(auth.api_url("/read-mode-list?limit=" +
                                                            std::to_string(kReadModePageSize) +
                                                            "&after_id=" + std::to_string(cursor)));
    request.bearer(*token);
    auto answer = co_await auth.http_client().send(std::move(request));
    if (!answer) co_return fail(answer.error());
    // A 401 clears the session that was rejected before answering kAuthRequired.
    if (answer->status == 401) {
      if (auto cleared = auth.clear_rejected_session(*token); !cleared) co_return fail(cleared.error());
      co_return fail(std::string(auth::kAuthRequired));
    }
    if (!answer->success()) co_return fail("getReadModeList failed: " + http::status_text(answer->status));
    auto body = http::json_body(*answer);
    if (!body) co_return fail(body.error());
    auto list = body->is_object() ? body->find("readModes") : body->end();
    // A body that is not an object, or has no "readModes" array, or has an empty one, ends the
    // loop with success and leaves the cursor unchanged.
    if (!body->is_object() || list == body->end() || !list->is_array() || list->empty()) break;

    // The page is written only if the session that asked for it is still signed in.
    auto now = auth.current_session_token();
    if (!now) co_return fail(now.error());
    if (!*now || **now != *token) co_return fail(std::string(auth::kAuthRequired));

    std::vector<std::string> fetches;
    // Starting from the cursor means records without a sync id never lower it, and the store below
    // only raises it.
    int64_t greatest = cursor;
    {
      auto conn = database.connection.lock();
      if (!conn) co_return fail(conn.error());
      // The whole page is upserted under one lock hold. A failing record returns with the earlier
      // rows already stored and the cursor not yet raised, since no transaction is opened.
      for (const Json& record : *list) {
        auto stored = upsert_read_mode_from_sync(**conn, record);
        if (!stored) co_return fail(stored.error());
        if (stored->sync_id) greatest = std::max(greatest, *stored->sync_id);
        if (stored->fetch_id) fetches.push_back(*stored->fetch_id);
      }
      if (auto s = set_last_read_mode_sync_id(**conn, greatest); !s) co_return fail(s.error());
    }
    // Fetches are started only after the lock is released.
    for (const auto& id : fetches) spawn(id);
    // A short page ends the loop (the third page of 45 holds 5 records), and so does a full page
    // whose records carry no larger sync id.
    if (static_cast<int>(list->size()) < kReadModePageSize || greatest <= cursor) break;
  }
  co_return json::JsonText::null();
}

Result<json::JsonText> resume_pending_read_modes(cloud_data::CanonicalDatabase& database, const SpawnFetch& spawn) {
  std::vector<std::string> ids;
  {
    TAV_TRY_ASSIGN(auto conn, database.connection.lock());
    // Ids are collected under the lock and spawned after it is released, so no spawned fetch waits
    // on this hold.
    TAV_TRY_ASSIGN(auto st, conn->prepare("SELECT id FROM read_mode_cache WHERE status = 'pending'"));
    while (true) {
      auto row = st.step();
      if (!row || !*row) break;  // a failing step ends the list with what was read
      // Ids stored as anything other than text are skipped.
      if (sqlite3_column_type(st.handle(), 0) == SQLITE_TEXT) ids.push_back(st.column_text(0));
    }
  }
  for (const auto& id : ids) spawn(id);
  return json::JsonText::null();
}

}  // namespace tavrenlok::read_mode
