// The AI commands: suggestions of collections and tags for an item or a
// text (suggest), a reading feature computed for a text
// (get_ai_reading_features), generated properties of a link
// (refresh_ai_custom_properties) and the ids of similar items (similar).
// Each validates its request, makes one cloud_api_post and shapes the
// answer; the AI content itself passes through unread. Nothing is stored.
// Thread-safety: stateless; any number may run at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "auth/auth_service.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::cloud_services {

struct SuggestRequest {
  std::optional<std::string> id;
  std::optional<std::string> query;
  std::optional<uint32_t> limit;
  static Result<SuggestRequest> decode(const json::Document& doc, const json::Json& v);
};

struct AiReadingFeaturesRequest {
  std::string query;
  std::string type;
  std::optional<std::string> translate_to_language;  // "translateTolanguage"
  std::optional<std::string> provider;
  std::optional<std::string> model;
  static Result<AiReadingFeaturesRequest> decode(const json::Document& doc, const json::Json& v);
};

struct AiCustomPropertiesRequest {
  std::string url;  // absent reads as ""
  std::optional<std::string> type;
  std::optional<json::Json> properties;
  std::optional<json::Json> context;
  static Result<AiCustomPropertiesRequest> decode(const json::Document& doc, const json::Json& v);
};

struct SimilarRequest {
  std::string id;
  std::string type;
  std::optional<uint32_t> limit;
  static Result<SimilarRequest> decode(const json::Document& doc, const json::Json& v);
};

boost::asio::awaitable<Result<json::JsonText>> suggest(auth::AuthService& auth, SuggestRequest request);
boost::asio::awaitable<Result<json::JsonText>> get_ai_reading_features(auth::AuthService& auth,
                                                                       AiReadingFeaturesRequest request);
boost::asio::awaitable<Result<json::JsonText>> refresh_ai_custom_properties(
    auth::AuthService& auth, AiCustomPropertiesRequest request);
boost::asio::awaitable<Result<json::JsonText>> similar(auth::AuthService& auth, SimilarRequest request);

// The reply records, from a 2xx answer body (for tests as well).
json::JsonText suggest_result(const json::Json& answer);
json::JsonText ai_feature_result(const json::Json& answer);
json::JsonText similar_ids(const json::Json& answer);

}  // namespace tavrenlok::cloud_services
