// The HTTP client of the program's own requests: libcurl behind one engine.
//
// A transfer runs on a small pool of transfer threads owned by this module,
// so a coroutine that awaits send() frees its task-runtime thread for the
// whole transfer and resumes on its own executor when the answer is there.
// Rules every request follows, whoever builds it:
// - https only; plain http only when the client (its API base is http, as in
//   tests against 127.0.0.1) or the request (image downloads) allows it;
// - TLS peer and host-name verification always on;
// - redirects followed (at most 10, same protocol rule); curl drops an
//   Authorization header when a redirect leaves the host, port or scheme;
// - the system's proxy variables (https_proxy, no_proxy, ...) are honoured;
// - no text written by the client (error texts) ever holds a sensitive
//   header value or the query of the URL; the client writes no log.
// A normal request has a total time-out (30 s by default) from its start
// until its body has been read; a streamed request hands its body to a sink
// piece by piece and is limited by a stall time-out instead.
// Thread-safety: a Client is immutable after create() and may be shared by
// any number of threads and coroutines; sink callbacks run on a transfer
// thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::http {

enum class Method { Get, Post, Put, Patch, Delete };

struct Header {
  std::string name;
  std::string value;
  // A sensitive value (a bearer token) is kept out of every text the client
  // writes.
  bool sensitive = false;
};

using Headers = std::vector<Header>;

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

// Receives a streamed body. Both callbacks run on a transfer thread; either
// may answer false to stop the transfer (the answer then carries a
// body_error).
struct BodySink {
  // Once, when the head of the final answer (after redirects) has arrived.
  std::function<bool(int status, const Headers& headers)> on_head;
  // Each piece of the body, in order.
  std::function<bool(std::string_view chunk)> on_chunk;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;
  // The request body; none sends no body.
  std::optional<std::string> body;
  // Plain http is accepted for this request even where the client accepts
  // only https (image downloads).
  bool allow_http = false;
  // When set, the body goes to the sink instead of Response::body, and the
  // transfer fails only when no byte moves for `stall_timeout`.
  std::shared_ptr<BodySink> sink;
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};

  static Request get(std::string url);
  static Request post(std::string url);

  Request& header(std::string name, std::string value, bool sensitive = false);
  // Authorization: "Bearer " followed by the token, marked sensitive.
  Request& bearer(std::string_view token);
  // The value as compact JSON (keys in ascending byte order) with the
  // content type "application/json".
  Request& json(const json::Json& value);
  // A multipart/form-data body with a random boundary.
  Request& multipart(const std::vector<FormPart>& parts);
  // Raw bytes with their content type.
  Request& raw(std::string bytes, std::string content_type);
};

struct Response {
  int status = 0;
  // The final answer's headers, names in lower case, in arrival order.
  Headers headers;
  std::string body;
  // Set when the answer arrived but its body could not be read whole (cut
  // off, time-out while reading, stopped by the sink): the client's text.
  std::optional<Error> body_error;

  // The first header of that name (compared without case).
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

struct ClientOptions {
  // Total time-out of a request that is not streamed.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Accept plain http for every request of this client.
  bool allow_http = false;
  // Extra trust anchors (a PEM file); empty: the system's store alone.
  std::string ca_file;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Fails with the library's text when the engine cannot be set up.
  static Result<std::shared_ptr<Client>> create(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }

  // Sends on the transfer threads and resumes the caller on its executor.
  // Fails only when no answer arrived (refused URL, connection, TLS,
  // time-out before the head); an answer with any status is a Response.
  boost::asio::awaitable<Result<Response>> send(Request request);

  // The same on the calling thread (tools, tests, plain threads).
  Result<Response> send_blocking(const Request& request);

 private:
  struct Engine;
  Client(ClientOptions options, std::unique_ptr<Engine> engine);

  ClientOptions options_;
  std::unique_ptr<Engine> engine_;
};

// The client's text for an answer body that is not JSON.
inline constexpr std::string_view kNotJsonText = "error decoding response body";

// The answer's body parsed as JSON: its body_error when it was not read
// whole, kNotJsonText when it is not JSON (an empty body included).
Result<json::Json> json_body(const Response& response);

// The registry's reason phrase of a status code ("Not Found"), if any.
std::optional<std::string_view> reason_phrase(int status);

// The code, one space and its reason phrase: "404 Not Found"; a code
// without one gets "<unknown status code>".
std::string status_text(int status);

// A multipart/form-data body; names and file names have `"`, CR and LF
// percent-encoded so that no part can add header lines of its own.
std::string multipart_body(const std::vector<FormPart>& parts, std::string_view boundary);

// The text of `s` with every occurrence of each secret replaced by
// "[redacted]". Empty secrets are ignored.
std::string redact(std::string s, const std::vector<std::string>& secrets);

}  // namespace tavrenlok::http
