// File imports: see import_commands.h.
#include "import_service/import_commands.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <random>

#include "auth/session_request.h"
#include "cloud_services/cloud_request.h"
#include "common/decode.h"
#include "common/http.h"
#include "common/text.h"

namespace tavrenlok::import_service {

namespace {

using json::Json;

// The session as cloud_api_post takes it, checked before the files are
// read, so a signed-out call answers "AUTH_REQUIRED" whatever its files.
Status require_session(auth::AuthService& auth) {
  // A failing restore_session passes its error on. A session with no token gives the auth-required
  // text.
  TAV_TRY_STATUS(auth.restore_session());
  TAV_TRY_ASSIGN(auto token, auth.current_session_token());
  if (!token) return fail(std::string(auth::kAuthRequired));
  return ok();
}

// The service's "error" text (an "error" that is not a text gives the
// fallback), else its "message" text, else the fallback.
std::string service_error(const Json& body, std::string fallback) {
  // Only a non-empty object is searched, and a present "error" decides alone:
  // {"error":5,"message":"m"} gives the fallback, while {"message":"m"} gives "m".
  if (body.is_object() && !body.empty()) {
    if (auto e = body.find("error"); e != body.end()) {
      if (e->is_string()) return e->get<std::string>();
    } else if (auto m = body.find("message"); m != body.end() && m->is_string()) {
      return m->get<std::string>();
    }
  }
  return fallback;
}

Json body_or_empty(const http::Response& r) {
  auto parsed = http::json_body(r);
  // Any body that does not parse as JSON becomes an empty object.
  return parsed ? std::move(*parsed) : Json::object();
}

// Sends with the session; 402 first, then the answer's own rules.
boost::asio::awaitable<Result<http::Response>> send(auth::AuthService& auth, http::Request request) {
  auto answer = co_await auth::send_with_session(auth, std::move(request));
  if (!answer) co_return fail(answer.error());
  // A 402 is turned into the subscription text here, so callers never see it through their own
  // status checks.
  if (answer->status == 402) co_return fail(std::string(cloud_services::kSubscriptionRequired));
  co_return std::move(*answer);
}

// A 2xx answer's JSON written back, or {} for a complete body that is not
// JSON; a body cut short is an error.
Result<json::JsonText> json_answer(const http::Response& r) {
  // The body error is checked first, so a cut-short body fails rather than reading as {}.
  if (r.body_error) return fail(*r.body_error);
  return json::JsonText::of(body_or_empty(r));
}

// These are the token characters of HTTP field syntax: ASCII letters, digits and the fifteen
// listed symbols.
bool tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!tchar(c)) return false;
  return true;
}

// A quoted string must start and end with a quote. A backslash takes the next byte whatever it is.
// Tab, other controls, DEL and an unescaped quote are refused, while bytes from 0x80 up pass.
bool quoted_string(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      ++i;  // the escaped character, which must not be the closing quote
      // For the four bytes "a\" the escape reaches the last byte and leaves no closing quote, so
      // the string is refused.
      if (i + 1 >= s.size()) return false;
      continue;
    }
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Only A to Z change; all other bytes, including non-ASCII ones, are kept.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Result<ImportFilePart> decode_part(const json::Document& doc, const Json& v) {
  // name and bytesBase64 are required texts; contentType may be absent.
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "ImportFilePart", {"name", "contentType", "bytesBase64"}));
  ImportFilePart p;
  TAV_TRY_ASSIGN(p.name, rec.text("name"));
  TAV_TRY_ASSIGN(p.content_type, rec.opt_text("contentType"));
  TAV_TRY_ASSIGN(p.bytes_base64, rec.text("bytesBase64"));
  return p;
}

// The trimmed id is percent-encoded before it goes between "/import-jobs/" and a tail such as
// "/tasks".
std::string job_path(std::string_view trimmed_id, std::string_view tail) {
  return "/import-jobs/" + text::percent_encode_component(trimmed_id) + std::string(tail);
}

}  // namespace

Result<ImportCsvRequest> ImportCsvRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "ImportCsvRequest", {"importId", "files"}));
  ImportCsvRequest r;
  TAV_TRY_ASSIGN(r.import_id, rec.text("importId"));
  // The parts are read in place (no copy of the files' text), so the
  // document's record of repeated members still applies to them.
  const Json* list = rec.get("files");
  if (!list) {
    // get yields nothing both for a missing member and for a null one. value then either fails
    // itself or returns the null, which is reported as not a sequence.
    TAV_TRY_ASSIGN(Json files, rec.value("files"));  // missing, or null
    return fail(json::invalid_type(files, "a sequence"));
  }
  if (!list->is_array()) return fail(json::invalid_type(*list, "a sequence"));
  r.files.reserve(list->size());
  for (const Json& part : *list) {
    // The first part that does not decode fails the whole request.
    TAV_TRY_ASSIGN(auto p, decode_part(doc, part));
    r.files.push_back(std::move(p));
  }
  return r;
}

Result<ImportJobRequest> ImportJobRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "ImportJobRequest", {"jobId"}));
  ImportJobRequest r;
  TAV_TRY_ASSIGN(r.job_id, rec.text("jobId"));
  return r;
}

Result<RetryImportTasksRequest> RetryImportTasksRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "RetryImportTasksRequest", {"jobId", "stages"}));
  RetryImportTasksRequest r;
  TAV_TRY_ASSIGN(r.job_id, rec.text("jobId"));
  TAV_TRY_ASSIGN(auto stages, rec.opt_texts("stages"));
  // Absent stages leave r.stages default-constructed.
  if (stages) r.stages = std::move(*stages);
  return r;
}

Result<std::string> decode_import_base64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto value = [](char c) -> int {
    size_t at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
  };
  // Everything before the first "=" must be from the alphabet, and everything from it on must be
  // "=". So "QQ=A" fails at offset 3.
  size_t symbols = text.find('=');
  if (symbols == std::string_view::npos) symbols = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = i < symbols ? value(c) >= 0 : c == '=';
    if (!ok)
      return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(c)), i));
  }
  // A lone symbol beyond a group of four carries only 6 bits, less than a byte.
  if (symbols % 4 == 1) return fail(fmt::format("Invalid input length: {}", symbols));
  const size_t padding = text.size() - symbols;
  // Padding must complete the last group exactly: "QQ" without "=" and "QQ=" are refused, while
  // "QQ==" is accepted.
  if (padding != (4 - symbols % 4) % 4) return fail(std::string("Invalid padding"));
  if (symbols % 4 != 0) {
    // Two trailing symbols hold 12 bits for one byte, and three hold 18 bits for two bytes. So the
    // low 4 or 2 bits of the last symbol must be zero: "QR==" is refused and "QQ==" passes.
    const int spare_mask = symbols % 4 == 2 ? 0x0F : 0x03;
    const char last = text[symbols - 1];
    if (value(last) & spare_mask)
      return fail(fmt::format("Invalid last symbol {}, offset {}.",
                              static_cast<unsigned>(static_cast<unsigned char>(last)), symbols - 1));
  }
  std::string out;
  // This is the exact output size: three bytes per full group, plus one byte fewer than the
  // symbols of a partial group.
  out.reserve(symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1));
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < symbols; ++i) {
    // At most four 6-bit values collect before the reset, so 24 bits suffice; the char casts below
    // keep the low 8 bits.
    bits = bits << 6 | static_cast<uint32_t>(value(text[i]));
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Trace of "QQ==": bits = 16 << 6 | 16 = 1040, and 1040 >> 4 = 65, the single output byte.
  if (count == 2) {
    out.push_back(static_cast<char>(bits >> 4));
  } else if (count == 3) {
    // With three symbols, the 18 bits hold two bytes above 2 spare bits, taken out by shifting 10
    // and 2.
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

Result<std::string> import_media_type(const std::optional<std::string>& content_type) {
  // Absent or whitespace-only types become application/octet-stream. Otherwise no whitespace is
  // trimmed, so " text/csv" fails because its type is not a token.
  if (!content_type || text::trim_unicode_whitespace(*content_type).empty())
    return std::string("application/octet-stream");
  const std::string_view s = *content_type;
  const auto builder_error = [] { return fail(std::string("builder error")); };
  const size_t semi = s.find(';');
  const std::string_view essence = s.substr(0, semi);
  const size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return builder_error();
  const std::string_view type = essence.substr(0, slash), subtype = essence.substr(slash + 1);
  if (!token(type) || !token(subtype)) return builder_error();
  // Type and subtype are lowercased. Parameters are validated below but appended as given, so
  // "Text/CSV; charset=UTF-8" becomes "text/csv; charset=UTF-8".
  std::string out = lower_ascii(type) + "/" + lower_ascii(subtype);
  if (semi == std::string_view::npos) return out;
  std::string_view rest = s.substr(semi);
  while (!rest.empty()) {
    // "; name=value", with spaces allowed after the ";" only.
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    size_t next = rest.find(';');
    std::string_view param = rest.substr(0, next);
    size_t eq = param.find('=');
    // A parameter without "=" or with an empty or bad name fails, including the empty parameter
    // that a trailing ";" leaves.
    if (eq == std::string_view::npos || !token(param.substr(0, eq))) return builder_error();
    std::string_view v = param.substr(eq + 1);
    // A value must be either a token or a quoted string.
    if (!token(v) && !quoted_string(v)) return builder_error();
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
  }
  out += s.substr(semi);
  return out;
}

std::string import_boundary() {
  // The 32 bytes are read as four 64-bit words and printed as four groups of 16 hex digits joined
  // by "-", 67 characters in all.
  uint64_t n[4];
  if (RAND_bytes(reinterpret_cast<unsigned char*>(n), sizeof n) != 1) {
    // The boundary needs no secrecy, only to be unlikely inside the data.
    std::random_device rd;
    // Each word takes two draws, the first shifted into the high 32 bits.
    for (auto& x : n) x = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }
  return fmt::format("{:016x}-{:016x}-{:016x}-{:016x}", n[0], n[1], n[2], n[3]);
}

boost::asio::awaitable<Result<json::JsonText>> import_csv(auth::AuthService& auth, ImportCsvRequest r) {
  // The empty-list check comes before the session check, so it answers first even when signed out.
  // The session check comes before any decoding.
  if (r.files.empty()) co_return fail(std::string("Choose at least one file to import."));
  if (auto s = require_session(auth); !s) co_return fail(s.error());
  std::vector<http::FormPart> parts;
  parts.reserve(r.files.size() + 1);
  parts.push_back(http::FormPart{"importId", std::move(r.import_id), std::nullopt, std::nullopt});
  for (ImportFilePart& file : r.files) {
    auto bytes = decode_import_base64(file.bytes_base64);
    if (!bytes) co_return fail("Invalid import file encoding: " + bytes.error().text());
    // Each file's Base64 text is released once decoded, so both forms of the file are not held
    // together.
    std::string().swap(file.bytes_base64);
    auto type = import_media_type(file.content_type);
    if (!type) co_return fail(type.error());
    // Each file becomes a "file" part with its name and media type, after the "importId" part.
    parts.push_back(http::FormPart{"file", std::move(*bytes), std::move(file.name), std::move(*type)});
  }
  const std::string boundary = import_boundary();
  http::Request request = http::Request::post(auth.api_url("/import"));
  request.raw(http::multipart_body(parts, boundary), "multipart/form-data; boundary=" + boundary);
  // The body now holds the bytes, so the parts are dropped before the await.
  parts.clear();
  auto answer = co_await send(auth, std::move(request));
  if (!answer) co_return fail(answer.error());
  if (!answer->success())
    co_return fail(service_error(body_or_empty(*answer), "Import failed: " + http::status_text(answer->status)));
  co_return json_answer(*answer);
}

boost::asio::awaitable<Result<json::JsonText>> get_import_task_status(auth::AuthService& auth,
                                                                      ImportJobRequest r) {
  if (auto s = require_session(auth); !s) co_return fail(s.error());
  std::string_view id = text::trim_unicode_whitespace(r.job_id);
  if (id.empty()) co_return fail(std::string("jobId is required"));
  auto answer = co_await send(auth, http::Request::get(auth.api_url(job_path(id, "/tasks"))));
  if (!answer) co_return fail(answer.error());
  // Unlike the other calls, this one does not use the service's own error text.
  if (!answer->success())
    co_return fail("Could not load import progress: " + http::status_text(answer->status));
  auto parsed = http::json_body(*answer);
  // Here a body that is not JSON is an error, not {}.
  if (!parsed) co_return fail(parsed.error());
  co_return json::JsonText::of(*parsed);
}

boost::asio::awaitable<Result<json::JsonText>> retry_import_tasks(auth::AuthService& auth,
                                                                  RetryImportTasksRequest r) {
  if (auto s = require_session(auth); !s) co_return fail(s.error());
  std::string_view id = text::trim_unicode_whitespace(r.job_id);
  if (id.empty()) co_return fail(std::string("jobId is required"));
  Json body = Json::object();
  // The request body is a JSON object with the single member "stages".
  body["stages"] = r.stages;
  http::Request request = http::Request::post(auth.api_url(job_path(id, "/tasks/retry")));
  request.json(body);
  auto answer = co_await send(auth, std::move(request));
  if (!answer) co_return fail(answer.error());
  if (!answer->success())
    co_return fail(service_error(body_or_empty(*answer), "Could not retry import tasks"));
  co_return json_answer(*answer);
}

}  // namespace tavrenlok::import_service
