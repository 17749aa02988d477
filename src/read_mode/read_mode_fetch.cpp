// The read-mode fetch: see read_mode_fetch.h.
#include "read_mode/read_mode_fetch.h"

// g++ 12 reports a false mismatched-new-delete on Asio's coroutine frame
// allocator here (optimised builds with sanitizers).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "cloud_services/body_collector.h"
#include "common/http.h"
#include "common/ids.h"
#include "common/log.h"
#include "common/runtime.h"
#include "common/url.h"
#include "read_mode/read_mode_cache.h"

namespace tavrenlok::read_mode {

namespace {

using json::Json;
using cloud_services::BodyCollector;

// The shift gives whole MiB and drops any remainder, so kMaxArticleBytes (64 << 20) reads "larger
// than 64 MiB".
std::string limit_text(uint64_t bytes) { return "larger than " + std::to_string(bytes >> 20) + " MiB"; }

// Sends `request` with `token`; a 401 signs out and answers "AUTH_REQUIRED"
// (or the clearing's own failure).
boost::asio::awaitable<Result<http::Response>> send_with_token(auth::AuthService& auth, const std::string& token,
                                                               http::Request request) {
  // The bearer is set here, so callers pass a request without one.
  request.bearer(token);
  auto answer = co_await auth.http_client().send(std::move(request));
  if (!answer) co_return fail(answer.error());
  if (answer->status == 401) {
    if (auto cleared = auth.clear_rejected_session(token); !cleared) co_return fail(cleared.error());
    co_return fail(std::string(auth::kAuthRequired));
  }
  co_return std::move(*answer);
}

// The charset parameter of a Content-Type value, lower-cased.
std::optional<std::string> charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  std::string lower;
  // The whole value is lower-cased so that "Charset=" and the charset name match in any case.
  for (char c : *content_type) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string v = lower.substr(at + 8);
  // The value ends at the first ';', space or tab. For example "text/html; charset=\"ISO-8859-1\""
  // gives "\"iso-8859-1\"" here, and the line below strips the quotes.
  v = v.substr(0, v.find_first_of("; \t"));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// The body as UTF-8 text from its charset (UTF-8 when none or unknown);
// undecodable bytes become U+FFFD.
std::string decode_text(std::string bytes, const std::optional<std::string>& charset) {
  // No charset or a UTF-8 one takes the repair path directly. A charset name ICU cannot open falls
  // back to the same path.
  if (!charset || *charset == "utf-8" || *charset == "utf8") return url::repair_utf8(bytes);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset->c_str(), &status);
  if (U_FAILURE(status) || !conv) return url::repair_utf8(bytes);
  // The output buffer is sized at two UTF-16 units per input byte plus slack.
  std::u16string units(bytes.size() * 2 + 16, u'\0');
  int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(conv);
  // Any conversion failure, including a buffer that is too small, falls back to repairing the raw
  // bytes as UTF-8.
  if (U_FAILURE(status)) return url::repair_utf8(bytes);
  // A UTF-16 unit becomes at most three UTF-8 bytes, so n * 3 + 4 always fits.
  std::string out(static_cast<size_t>(n) * 3 + 4, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  // Unpaired surrogates become U+FFFD rather than failing. The test's ISO-8859-1 "caf\xe9" comes
  // out as "caf\xc3\xa9".
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written,
                     reinterpret_cast<const UChar*>(units.data()), n, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return url::repair_utf8(bytes);
  out.resize(static_cast<size_t>(written));
  return out;
}

// Whether `address` has the API base's scheme, host and port.
bool same_origin(const std::string& address, const std::string& api_base) {
  // Host strings are compared as text, so another host name on the same port counts as another
  // origin. An address that does not parse is never same-origin.
  auto a = url::parse(address);
  auto b = url::parse(api_base);
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

// One image's data address, or nothing when it cannot be downloaded.
boost::asio::awaitable<std::optional<std::string>> download_image(auth::AuthService& auth, const std::string& token,
                                                                  const std::string& address,
                                                                  const std::string& media_type) {
  auto parsed = url::parse(address);
  // Images come over http or https only: an address of another scheme
  // (file:, ftp:) from the answer is never read.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host) co_return std::nullopt;
  // The parsed form is sent, not the text given.
  http::Request request = http::Request::get(parsed->serialize());
  // Image addresses may be plain http, unlike the service's own requests.
  request.allow_http = true;
  // The session token goes only to the API's own origin; images on other origins are fetched
  // without credentials.
  if (same_origin(address, auth.endpoints().api_base)) request.bearer(token);
  // The collector stops keeping bytes past kMaxImageBytes and sets too_large, which below turns
  // into no image.
  auto collector = std::make_shared<BodyCollector>(kMaxImageBytes);
  request.sink = BodyCollector::sink(collector);
  request.stall_timeout = auth.http_client().options().timeout;
  auto answer = co_await auth.http_client().send(std::move(request));
  // Every failure, whether transport, status, body error or size, gives nothing, so the caller
  // keeps the item without a "dataUri".
  if (!answer || !answer->success() || answer->body_error || collector->too_large) co_return std::nullopt;
  co_return "data:" + media_type + ";base64," + ids::base64_encode(collector->bytes);
}

}  // namespace

FetchPermits& read_mode_fetch_permits() {
  // The permits are allocated once, thread-safely as a function-local static, and never deleted,
  // so every caller shares the same count for the life of the process.
  static auto* permits = new FetchPermits(kConcurrentFetches);
  return *permits;
}

boost::asio::awaitable<Result<std::string>> fetch_read_mode_html(auth::AuthService& auth, std::string token,
                                                                 std::string id, std::string url) {
  // The request body is {"_id", "url", "operation":"get"}; url may be empty when no address was
  // found.
  Json body = Json::object();
  body["_id"] = id;
  body["url"] = url;
  body["operation"] = "get";
  http::Request request = http::Request::post(auth.api_url("/read-mode"));
  request.json(body);
  auto collector = std::make_shared<BodyCollector>(kMaxArticleBytes);
  request.sink = BodyCollector::sink(collector);
  request.stall_timeout = auth.http_client().options().timeout;
  auto answer = co_await send_with_token(auth, token, std::move(request));
  if (!answer) co_return fail(answer.error());
  // The checks run in this order: a failing status first, then an oversize body (reported by its
  // limit), then a body read error.
  if (!answer->success()) co_return fail("Read-mode fetch failed: " + http::status_text(answer->status));
  if (collector->too_large) co_return fail("Read-mode fetch failed: the article is " + limit_text(kMaxArticleBytes));
  if (answer->body_error) co_return fail(*answer->body_error);
  // The text is decoded by the answer's Content-Type charset into UTF-8.
  co_return decode_text(std::move(collector->bytes), charset_of(answer->header("content-type")));
}

boost::asio::awaitable<Result<std::optional<std::string>>> fetch_read_mode_images(auth::AuthService& auth,
                                                                                  std::string token,
                                                                                  std::string id) {
  Json body = Json::object();
  body["_id"] = id;
  body["operation"] = "images";
  http::Request request = http::Request::post(auth.api_url("/read-mode"));
  request.json(body);
  // This answer has no size cap and no stall timeout of its own, unlike the article request.
  auto answer = co_await send_with_token(auth, token, std::move(request));
  if (!answer) co_return fail(answer.error());
  if (!answer->success()) co_return fail("getReadModeImages failed: " + http::status_text(answer->status));
  auto parsed = http::json_body(*answer);
  if (!parsed) co_return fail(parsed.error());
  // A JSON answer without an "images" array is a success carrying nothing; only transport, status
  // or JSON parse failures are errors.
  if (!parsed->is_object()) co_return std::optional<std::string>();
  auto images = parsed->find("images");
  if (images == parsed->end() || !images->is_array()) co_return std::optional<std::string>();
  Json out = Json::array();
  // Each item is copied as is, non-objects included. Images are downloaded one at a time because
  // each download is awaited inside the loop.
  for (const Json& item : *images) {
    Json copy = item;
    if (item.is_object()) {
      auto address = item.find("url");
      if (address != item.end() && address->is_string()) {
        auto mime = item.find("mimeType");
        // A missing, non-string or empty mimeType falls back to "image/jpeg".
        const std::string media_type =
            mime != item.end() && mime->is_string() && !mime->get_ref<const std::string&>().empty()
                ? mime->get<std::string>()
                : std::string("image/jpeg");
        const std::string where = address->get<std::string>();
        auto data = co_await download_image(auth, token, where, media_type);
        if (data) copy["dataUri"] = std::move(*data);
      }
    }
    out.push_back(std::move(copy));
  }
  co_return std::optional<std::string>(json::write_value(out));
}

boost::asio::awaitable<Status> fetch_read_mode(auth::AuthService& auth, cloud_data::CanonicalDatabase& database,
                                               std::string id, FetchPermits& permits) {
  // The permit is held until the coroutine ends, across every request and database step below.
  auto permit = co_await permits.acquire();
  if (auto restored = auth.restore_session(); !restored) co_return fail(restored.error());
  auto token = auth.current_session_token();
  if (!token) co_return fail(token.error());
  if (!*token) co_return fail(std::string(auth::kAuthRequired));
  // The token is copied once, and every later request and session check uses this value.
  const std::string session = **token;

  // Whether the session that began the fetch is still the signed-in one.
  auto same_session = [&auth, &session]() -> Status {
    TAV_TRY_ASSIGN(auto now, auth.current_session_token());
    // A failed read, a sign-out and a different account all answer kAuthRequired.
    if (!now || *now != session) return fail(std::string(auth::kAuthRequired));
    return ok();
  };

  std::string url;
  std::optional<std::string> kept_hash;
  std::string kept_created;
  {
    auto conn = database.connection.lock();
    if (!conn) co_return fail(conn.error());
    auto stored = load_read_mode_cache(**conn, id);
    if (!stored) co_return fail(stored.error());
    // The row's own address wins over the bookmark's, and the bookmark's address is used only when
    // the row has none.
    if (*stored && (*stored)->url && !(*stored)->url->empty()) {
      url = *(*stored)->url;
    } else {
      auto found = bookmark_url(**conn, id);
      if (!found) co_return fail(found.error());
      if (*found) url = **found;
    }
    kept_hash = *stored ? (*stored)->content_hash : std::nullopt;
    // With no row yet, the creation time is taken now, before the requests run.
    kept_created = *stored ? (*stored)->created_at : now_rfc3339();
  }

  auto html = co_await fetch_read_mode_html(auth, session, id, url);
  if (!html) {
    // A 401 has already cleared the session, so this check fails and no failed row is written.
    if (auto same = same_session(); !same) co_return fail(same.error());
    auto conn = database.connection.lock();
    if (!conn) co_return fail(conn.error());
    // The row is read again because it may have changed during the request. Its HTML, images,
    // address and creation time are kept, and only the status and error change; the hash falls
    // back to the one read earlier.
    auto stored = load_read_mode_cache(**conn, id);
    if (!stored) co_return fail(stored.error());
    ReadModeCacheRow row;
    row.id = id;
    row.status = "failed";
    row.error = html.error().text();
    if (*stored) {
      row.html = (*stored)->html;
      row.images_json = (*stored)->images_json;
      row.content_hash = (*stored)->content_hash ? (*stored)->content_hash : kept_hash;
      row.url = (*stored)->url;
      row.created_at = (*stored)->created_at;
    } else {
      row.content_hash = kept_hash;
      row.created_at = kept_created;
    }
    row.updated_at = now_rfc3339();
    if (auto s = store_read_mode_cache(**conn, row); !s) co_return fail(s.error());
    co_return fail(html.error());
  }

  auto images = co_await fetch_read_mode_images(auth, session, id);
  // An images failure is dropped: the article is still stored as completed, without images.
  std::optional<std::string> images_json = images ? *images : std::nullopt;

  // A bookmark that gained an address during the requests is looked up once more.
  if (url.empty()) {
    auto conn = database.connection.lock();
    if (!conn) co_return fail(conn.error());
    auto found = bookmark_url(**conn, id);
    if (!found) co_return fail(found.error());
    if (*found) url = **found;
  }
  // This is the last session check, made before the completed row is written.
  if (auto same = same_session(); !same) co_return fail(same.error());

  auto conn = database.connection.lock();
  if (!conn) co_return fail(conn.error());
  ReadModeCacheRow row;
  row.id = id;
  row.status = "completed";
  row.html = std::move(*html);
  row.images_json = std::move(images_json);
  row.content_hash = kept_hash;
  row.url = url.empty() ? std::nullopt : std::optional<std::string>(url);
  row.created_at = kept_created;
  row.updated_at = now_rfc3339();
  co_return store_read_mode_cache(**conn, row);
}

namespace {

boost::asio::awaitable<void> read_mode_fetch_task(std::shared_ptr<auth::AuthService> auth,
                                                  std::shared_ptr<cloud_data::CanonicalDatabase> database,
                                                  std::string id) {
  // The shared pointers keep the service and the database alive for as long as this detached task
  // runs.
  auto done = co_await fetch_read_mode(*auth, *database, id, read_mode_fetch_permits());
  if (!done && done.error().text() != auth::kAuthRequired)
    log::line("read-mode background fetch failed for " + id + ": ", done.error().text());
}

}  // namespace

void spawn_read_mode_fetch(const StateRegistry& registry, std::string id) {
  auto auth = registry.try_get<auth::AuthService>();
  auto database = registry.try_get<cloud_data::CanonicalDatabase>();
  // Without both services in the registry, nothing is started and nothing is reported.
  if (!auth || !database) return;
  Runtime::shared().spawn(read_mode_fetch_task(std::move(auth), std::move(database), std::move(id)));
}

}  // namespace tavrenlok::read_mode
