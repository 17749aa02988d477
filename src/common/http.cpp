// The libcurl engine of the HTTP client: see http.h.
#include "common/http.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace tavrenlok::http {

namespace {

// Transfers block a thread each; this many may run at once, the rest wait
// in order. The pool lives for the whole process (never joined at exit, so a
// transfer in flight cannot hold the exit up).
constexpr std::size_t kTransferThreads = 8;
constexpr long kMaxRedirects = 10;

boost::asio::thread_pool& transfer_pool() {
  static auto* pool = new boost::asio::thread_pool(kTransferThreads);
  return *pool;
}

Status global_init() {
  static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return fail(std::string(curl_easy_strerror(code)));
  return {};
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool has_line_break(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string random_boundary() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The boundary needs no secrecy, only to be unlikely inside the data.
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "----tavrenlok-";
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string encode_form_name(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out.push_back(c);
  }
  return out;
}

// What the transfer collects while libcurl runs it.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  // The head being read (redirects and interim answers have their own).
  int head_status = 0;
  Headers head_headers;
  bool final_head = false;
  bool stopped_by_sink = false;
  // Streamed transfers: when a byte last moved, and whether that was too
  // long ago.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_up = 0;
  bool stalled = false;
  // Requests written since the last answer began; a second one is a re-send.
  int sent_unanswered = 0;
  bool resend_refused = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t->sent_unanswered = 0;
    t->head_headers.clear();
    t->final_head = false;
    t->head_status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int code = 0;
      for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) break;
        code = code * 10 + (line[i] - '0');
      }
      t->head_status = code;
    }
    return length;
  }
  std::string_view content = trim_ows(line);
  if (content.empty()) {
    // The end of a head: the final one unless libcurl goes on to another.
    const int status = t->head_status;
    bool has_location = std::any_of(t->head_headers.begin(), t->head_headers.end(),
                                    [](const Header& h) { return h.name == "location"; });
    bool interim = status < 200 || (status >= 300 && status < 400 && has_location);
    if (!interim) {
      t->final_head = true;
      t->response.status = status;
      t->response.headers = t->head_headers;
      const auto& sink = t->request->sink;
      if (sink && sink->on_head && !sink->on_head(status, t->response.headers)) {
        t->stopped_by_sink = true;
        return 0;
      }
    }
    return length;
  }
  auto colon = content.find(':');
  if (colon != std::string_view::npos) {
    t->head_headers.push_back(
        Header{lower(content.substr(0, colon)), std::string(trim_ows(content.substr(colon + 1)))});
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  const auto& sink = t->request->sink;
  if (sink) {
    if (sink->on_chunk && !sink->on_chunk(std::string_view(data, length))) {
      t->stopped_by_sink = true;
      return 0;
    }
    return length;
  }
  t->response.body.append(data, length);
  return length;
}

// Called by libcurl about once a second and whenever data moves: ends a
// streamed transfer on which nothing has moved for its stall time-out.
// libcurl's own low-speed limit averages over several seconds, which would
// let a stall run on well past the limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (ulnow != t->last_up) {
    t->last_up = ulnow;
    t->last_activity = now;
  }
  if (now - t->last_activity > t->request->stall_timeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// Called before each request is written, on a new or a reused connection.
// libcurl writes a request again when a reused connection closed without an
// answer; the service may have acted on the first one (a push applied, a
// logout done), so the transfer fails as a lost answer instead and the
// caller's own rules decide what comes next. A redirect is written after an
// answer and goes on.
int on_prerequest(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sent_unanswered > 0) {
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++t->sent_unanswered;
  return CURL_PREREQFUNC_OK;
}

const char* method_name(Method m) {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

// Every text the request could carry that must never be shown.
std::vector<std::string> secrets_of(const Request& r) {
  std::vector<std::string> out;
  for (const auto& h : r.headers) {
    if (!h.sensitive) continue;
    out.push_back(h.value);
    // The credential alone, without its scheme word ("Bearer").
    auto space = h.value.find(' ');
    if (space != std::string::npos && space + 1 < h.value.size())
      out.push_back(h.value.substr(space + 1));
  }
  auto q = r.url.find_first_of("?#");
  if (q != std::string::npos) out.push_back(r.url.substr(q + 1));
  return out;
}

struct CurlEasy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlEasy() {
    if (handle) curl_easy_cleanup(handle);
    if (headers) curl_slist_free_all(headers);
  }
};

struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() {
    if (handle) curl_url_cleanup(handle);
  }
};

}  // namespace

// One connection cache, DNS cache and TLS session cache for every transfer
// of the client, shared between the transfer threads.
struct Client::Engine {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Engine() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Engine*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Engine*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

Request Request::get(std::string url) {
  Request r;
  r.method = Method::Get;
  r.url = std::move(url);
  return r;
}

Request Request::post(std::string url) {
  Request r;
  r.method = Method::Post;
  r.url = std::move(url);
  return r;
}

Request& Request::header(std::string name, std::string value, bool sensitive) {
  headers.push_back(Header{std::move(name), std::move(value), sensitive});
  return *this;
}

Request& Request::bearer(std::string_view token) {
  return header("Authorization", "Bearer " + std::string(token), true);
}

Request& Request::json(const json::Json& value) {
  return raw(json::write_value(value), "application/json");
}

Request& Request::multipart(const std::vector<FormPart>& parts) {
  std::string boundary = random_boundary();
  return raw(multipart_body(parts, boundary), "multipart/form-data; boundary=" + boundary);
}

Request& Request::raw(std::string bytes, std::string content_type) {
  body = std::move(bytes);
  std::erase_if(headers, [](const Header& h) { return iequals(h.name, "content-type"); });
  return header("Content-Type", std::move(content_type));
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

Result<json::Json> json_body(const Response& response) {
  if (response.body_error) return fail(*response.body_error);
  auto parsed = json::parse(response.body);
  if (!parsed) return fail(std::string(kNotJsonText));
  return std::move(*parsed);
}

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  TAV_TRY_STATUS(global_init());
  auto engine = std::make_unique<Engine>();
  engine->share = curl_share_init();
  if (!engine->share) return fail(std::string("the HTTP client could not be built"));
  curl_share_setopt(engine->share, CURLSHOPT_LOCKFUNC, &Engine::lock);
  curl_share_setopt(engine->share, CURLSHOPT_UNLOCKFUNC, &Engine::unlock);
  curl_share_setopt(engine->share, CURLSHOPT_USERDATA, engine.get());
  for (curl_lock_data d : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    CURLSHcode rc = curl_share_setopt(engine->share, CURLSHOPT_SHARE, d);
    if (rc != CURLSHE_OK) return fail(std::string(curl_share_strerror(rc)));
  }
  return std::shared_ptr<Client>(new Client(std::move(options), std::move(engine)));
}

Client::Client(ClientOptions options, std::unique_ptr<Engine> engine)
    : options_(std::move(options)), engine_(std::move(engine)) {}

Client::~Client() = default;

Result<Response> Client::send_blocking(const Request& request) {
  const std::vector<std::string> secrets = secrets_of(request);
  const bool http_ok = options_.allow_http || request.allow_http;

  // The scheme is checked here as well as by libcurl's protocol list, so
  // that the refusal has a text of our own that shows no part of the URL.
  {
    CurlUrl url;
    if (!url.handle) return fail(std::string("error building request: out of memory"));
    if (curl_url_set(url.handle, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK)
      return fail(std::string("error building request: invalid URL"));
    char* scheme = nullptr;
    if (curl_url_get(url.handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
      return fail(std::string("error building request: invalid URL"));
    std::string s = lower(scheme);
    curl_free(scheme);
    if (s != "https" && !(s == "http" && http_ok))
      return fail("error building request: URL scheme is not allowed: " + s);
  }

  CurlEasy easy;
  if (!easy.handle) return fail(std::string("error building request: out of memory"));
  CURL* h = easy.handle;
  for (const auto& hd : request.headers) {
    if (hd.name.empty() || has_line_break(hd.name) || has_line_break(hd.value) ||
        hd.name.find(':') != std::string::npos)
      return fail(std::string("error building request: invalid header"));
    std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    curl_slist* next = curl_slist_append(easy.headers, line.c_str());
    if (!next) return fail(std::string("error building request: out of memory"));
    easy.headers = next;
  }
  // libcurl would otherwise add "Expect: 100-continue" to larger bodies and
  // wait for a go-ahead that not every server sends.
  easy.headers = curl_slist_append(easy.headers, "Expect:");

  Transfer t;
  t.request = &request;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  const char* protocols = http_ok ? "http,https" : "https";

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Never set CURLOPT_UNRESTRICTED_AUTH: the Authorization header must stay
  // with the host it was meant for.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_SHARE, engine_->share);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_prerequest);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  if (request.sink) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.stall_timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  } else {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  }

  switch (request.method) {
    case Method::Get:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      break;
    default:
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_name(request.method));
      break;
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == Method::Post) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) {
    if (!t.final_head) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      t.response.status = static_cast<int>(status);
    }
    return std::move(t.response);
  }

  std::string text;
  if (t.stopped_by_sink) {
    text = "the receiver stopped the transfer";
  } else if (t.resend_refused) {
    // What a connection that closed without answering gives on its own.
    text = curl_easy_strerror(CURLE_GOT_NOTHING);
  } else if (t.stalled) {
    text = "no data moved for " + std::to_string(request.stall_timeout.count()) + " ms";
  } else {
    text = curl_easy_strerror(code);
    std::string detail = std::string(trim_ows(error_buffer));
    if (!detail.empty() && detail != text) text += " (" + detail + ")";
    text = redact(std::move(text), secrets);
  }
  if (t.final_head) {
    t.response.body_error = Error("error reading response body: " + text);
    return std::move(t.response);
  }
  return fail("error sending request: " + text);
}

namespace {

// Starts a transfer on the transfer threads and completes the awaiting
// coroutine on its own executor.
struct StartTransfer {
  std::shared_ptr<Client> client;

  template <class Handler>
  void operator()(Handler handler, Request request) const {
    boost::asio::post(transfer_pool(), [client = client, request = std::move(request),
                                        handler = std::move(handler)]() mutable {
      Result<Response> result = client->send_blocking(request);
      auto executor = boost::asio::get_associated_executor(handler);
      boost::asio::post(executor, [handler = std::move(handler),
                                   result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  }
};

}  // namespace

// Not a coroutine itself: the awaitable comes from async_initiate, so no
// temporary of this function lives inside a coroutine frame.
boost::asio::awaitable<Result<Response>> Client::send(Request request) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result<Response>)>(
      StartTransfer{shared_from_this()}, boost::asio::use_awaitable, std::move(request));
}

std::optional<std::string_view> reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::string status_text(int status) {
  return std::to_string(status) + " " +
         std::string(reason_phrase(status).value_or("<unknown status code>"));
}

std::string multipart_body(const std::vector<FormPart>& parts, std::string_view boundary) {
  std::string out;
  for (const auto& p : parts) {
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"";
    out += encode_form_name(p.name);
    out += "\"";
    if (p.filename) {
      out += "; filename=\"";
      out += encode_form_name(*p.filename);
      out += "\"";
    }
    out += "\r\n";
    if (p.content_type) {
      out += "Content-Type: ";
      out += encode_form_name(*p.content_type);
      out += "\r\n";
    }
    out += "\r\n";
    out += p.data;
    out += "\r\n";
  }
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

std::string redact(std::string s, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    size_t pos = 0;
    while ((pos = s.find(secret, pos)) != std::string::npos) {
      s.replace(pos, secret.size(), "[redacted]");
      pos += 10;
    }
  }
  return s;
}

}  // namespace tavrenlok::http
