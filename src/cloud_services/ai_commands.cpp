// The AI commands: see ai_commands.h.
#include "cloud_services/ai_commands.h"

#include "cloud_services/cloud_request.h"
#include "common/decode.h"
#include "common/text.h"

namespace tavrenlok::cloud_services {

namespace {

using json::Json;

// The text trimmed of Unicode white space, or nothing when that leaves
// nothing.
std::optional<std::string> trimmed_present(const std::optional<std::string>& s) {
  // An absent text stays absent, and a present one that trims to nothing, such as "  " or "\t",
  // also becomes absent, so callers treat both alike.
  if (!s) return std::nullopt;
  std::string_view t = text::trim_unicode_whitespace(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// True for the empty text and for text of only Unicode white space; the text is not changed, so
// callers that keep it send it untrimmed.
bool blank(std::string_view s) { return text::trim_unicode_whitespace(s).empty(); }

// Any value that is not an object, including arrays, strings and null, has no members here, which
// lets callers probe answers of unknown shape without checking their type first.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// POSTs `body` to `path` and maps a 2xx answer with `shape`; any other
// status gives the service's text or `fallback`.
template <typename Shape>
boost::asio::awaitable<Result<json::JsonText>> post_and_shape(auth::AuthService& auth,
                                                              std::string_view path, Json body,
                                                              std::string_view fallback,
                                                              Shape shape) {
  // cloud_api_post_ok already turns a non-2xx answer into its error text, so `shape` only sees a
  // 2xx body; an empty or non-JSON 2xx body reaches it as an empty object.
  auto answer = co_await cloud_api_post_ok(auth, path, std::move(body), fallback);
  if (!answer) co_return fail(answer.error());
  co_return shape(*answer);
}

}  // namespace

Result<SuggestRequest> SuggestRequest::decode(const json::Document& doc, const Json& v) {
  // id and query are both optional here because suggest itself requires at least one of them to be
  // non-blank.
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "SuggestRequest", {"id", "query", "limit"}));
  SuggestRequest r;
  TAV_TRY_ASSIGN(r.id, rec.opt_text("id"));
  TAV_TRY_ASSIGN(r.query, rec.opt_text("query"));
  // As the tests show, a limit that is negative, fractional or above 4294967295 fails the
  // decoding, so limit is either absent or a valid uint32.
  TAV_TRY_ASSIGN(r.limit, rec.opt_u32("limit"));
  return r;
}

Result<AiReadingFeaturesRequest> AiReadingFeaturesRequest::decode(const json::Document& doc,
                                                                  const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "AiReadingFeaturesRequest",
                                                {"query", "type", "translateTolanguage", "provider", "model"}));
  AiReadingFeaturesRequest r;
  TAV_TRY_ASSIGN(r.query, rec.text("query"));
  TAV_TRY_ASSIGN(r.type, rec.text("type"));
  // The member keeps its lower-case "l" (translateTolanguage), and get_ai_reading_features sends
  // it on under the same name.
  TAV_TRY_ASSIGN(r.translate_to_language, rec.opt_text("translateTolanguage"));
  TAV_TRY_ASSIGN(r.provider, rec.opt_text("provider"));
  TAV_TRY_ASSIGN(r.model, rec.opt_text("model"));
  return r;
}

Result<AiCustomPropertiesRequest> AiCustomPropertiesRequest::decode(const json::Document& doc,
                                                                    const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "AiCustomPropertiesRequest",
                                                {"url", "type", "properties", "context"}));
  AiCustomPropertiesRequest r;
  // Absent reads as the empty text; a null is a wrong type, not an absence.
  if (auto url = rec.value("url")) {
    TAV_TRY_ASSIGN(r.url, decode::text(*url));
  }
  TAV_TRY_ASSIGN(r.type, rec.opt_text("type"));
  // properties and context are kept as JSON of any type; refresh_ai_custom_properties forwards
  // them unchanged and only looks inside context for title and description.
  r.properties = rec.opt_value("properties");
  r.context = rec.opt_value("context");
  return r;
}

Result<SimilarRequest> SimilarRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "SimilarRequest", {"id", "type", "limit"}));
  SimilarRequest r;
  // id and type are read without trimming; similar trims the id but compares type exactly.
  TAV_TRY_ASSIGN(r.id, rec.text("id"));
  TAV_TRY_ASSIGN(r.type, rec.text("type"));
  TAV_TRY_ASSIGN(r.limit, rec.opt_u32("limit"));
  return r;
}

json::JsonText suggest_result(const Json& answer) {
  static const Json kEmptyObject = Json::object();
  const Json* existing = member(answer, "existing");
  const Json* fresh = member(answer, "new");
  // A present member is copied as it is, even null or an object, so {"collections":null} gives
  // "collections":null; only an absent member or a non-object parent gives []. Example:
  // {"existing":["x"],"new":{"tags":["n"]}} gives [] for collections and tags and ["n"] for
  // newTags.
  auto pick = [](const Json* parent, const char* key) {
    if (parent && parent->is_object()) {
      if (const Json* v = member(*parent, key)) return *v;
    }
    return Json::array();
  };
  // The reply text keeps this order of members: collections, tags, newTags.
  json::OrderedWriter w;
  w.value("collections", pick(existing, "collections"));
  w.value("tags", pick(existing, "tags"));
  w.value("newTags", pick(fresh, "tags"));
  return w.finish();
}

json::JsonText ai_feature_result(const Json& answer) {
  json::OrderedWriter w;
  // An answer that is not an object, such as [1], still counts as a success with no other members.
  if (!answer.is_object()) {
    w.boolean("success", true);
    return w.finish();
  }
  const Json* success = member(answer, "success");
  // Only a boolean success is taken; a missing one or a text such as "yes" reads as true.
  w.boolean("success", success && success->is_boolean() ? success->get<bool>() : true);
  if (const Json* data = member(answer, "data")) w.value("data", *data);
  // An error that is not a string, such as 5, is left out rather than converted, while data and
  // usage go through in any type, null included.
  if (const Json* error = member(answer, "error"); error && error->is_string())
    w.string("error", error->get_ref<const std::string&>());
  if (const Json* usage = member(answer, "usage")) w.value("usage", *usage);
  return w.finish();
}

json::JsonText similar_ids(const Json& answer) {
  Json ids = Json::array();
  // An answer that is not an array, such as {"items":[...]}, gives an empty list.
  if (answer.is_array()) {
    for (const Json& item : answer) {
      const Json* id = member(item, "id");
      // Items that are not objects, lack an id or have a non-string id are skipped; duplicates are
      // kept, so [{"id":" a "},{"id":"a"}] gives ["a","a"].
      if (!id || !id->is_string()) continue;
      std::string_view t = text::trim_unicode_whitespace(id->get_ref<const std::string&>());
      if (!t.empty()) ids.push_back(std::string(t));
    }
  }
  return json::JsonText::of(ids);
}

boost::asio::awaitable<Result<json::JsonText>> suggest(auth::AuthService& auth, SuggestRequest request) {
  auto id = trimmed_present(request.id);
  auto query = trimmed_present(request.query);
  // Checked before any request is made, so a request whose id and query are both blank never
  // reaches the service.
  if (!id && !query) co_return fail(std::string("id or query is required"));
  Json body = Json::object();
  if (id) body["id"] = *id;
  if (query) body["query"] = *query;
  // limit is sent whenever given, 0 included; unlike in similar, it is not clamped.
  if (request.limit) body["limit"] = *request.limit;
  co_return co_await post_and_shape(auth, "/suggest", std::move(body), "Suggest request failed",
                                    suggest_result);
}

boost::asio::awaitable<Result<json::JsonText>> get_ai_reading_features(auth::AuthService& auth,
                                                                       AiReadingFeaturesRequest request) {
  // Both required members are trimmed and sent trimmed, and an empty query is reported before an
  // empty type.
  std::string_view query = text::trim_unicode_whitespace(request.query);
  std::string_view type = text::trim_unicode_whitespace(request.type);
  if (query.empty()) co_return fail(std::string("query is required"));
  if (type.empty()) co_return fail(std::string("type is required"));
  Json body = Json::object();
  body["query"] = std::string(query);
  body["type"] = std::string(type);
  // The optional members go as given (untrimmed), and only when not blank.
  if (request.translate_to_language && !blank(*request.translate_to_language))
    body["translateTolanguage"] = *request.translate_to_language;
  if (request.provider && !blank(*request.provider)) body["provider"] = *request.provider;
  if (request.model && !blank(*request.model)) body["model"] = *request.model;
  co_return co_await post_and_shape(auth, "/ai-reading-features", std::move(body),
                                    "AI reading features request failed", ai_feature_result);
}

boost::asio::awaitable<Result<json::JsonText>> refresh_ai_custom_properties(
    auth::AuthService& auth, AiCustomPropertiesRequest request) {
  // A title or description counts only when context is an object holding it as a non-blank string;
  // a context that is a string, or a title that is a number, gives false.
  auto usable = [&](const char* key) {
    if (!request.context) return false;
    const Json* v = member(*request.context, key);
    return v && v->is_string() && !blank(v->get_ref<const std::string&>());
  };
  if (blank(request.url) && !usable("title") && !usable("description"))
    co_return fail(std::string("url, title, or description is required"));
  Json body = Json::object();
  // url is always sent, as "" when absent; type, properties and context go unchanged whenever
  // present, so a type of " " is sent as " ".
  body["url"] = request.url;
  if (request.type) body["type"] = *request.type;
  if (request.properties) body["properties"] = *request.properties;
  if (request.context) body["context"] = *request.context;
  co_return co_await post_and_shape(auth, "/ai-custom-properties", std::move(body),
                                    "AI metadata request failed", ai_feature_result);
}

boost::asio::awaitable<Result<json::JsonText>> similar(auth::AuthService& auth, SimilarRequest request) {
  std::string_view id = text::trim_unicode_whitespace(request.id);
  if (id.empty()) co_return fail(std::string("id is required"));
  // Compared without trimming, so "Bookmark" and " bookmark" fail; the id check comes first, so a
  // blank id is reported even alongside a bad type.
  if (request.type != "bookmark" && request.type != "image")
    co_return fail(std::string("type must be bookmark or image"));
  // An absent limit gives 20, and the value is then kept within 1..100: 0 sends 1 and 500 sends
  // 100.
  uint32_t limit = request.limit.value_or(20);
  if (limit == 0) limit = 1;
  if (limit > 100) limit = 100;
  Json body = Json::object();
  body["id"] = std::string(id);
  body["type"] = request.type;
  body["limit"] = limit;
  co_return co_await post_and_shape(auth, "/similar", std::move(body), "Similar search failed",
                                    similar_ids);
}

}  // namespace tavrenlok::cloud_services
