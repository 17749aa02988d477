// The websocket client on Boost.Beast (see ws_client.h). The only file of
// the module that includes Beast: it compiles slowly.
#include "ws_sync/ws_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>

namespace tavrenlok::ws_sync {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

// Caps one incoming message at 64 MiB; it is set on each stream before its handshake.
constexpr std::size_t kReadMessageMax = 64u * 1024 * 1024;
// Completion token that hands back the error code in a tuple instead of throwing, so every failure
// can become a Result or Status.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string describe(const boost::system::error_code& ec) { return ec.message(); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The upgrade carries only the headers RFC 6455 requires.
template <class Ws>
void strip_optional_headers(Ws& ws) {
  // Beast adds a User-Agent header to the upgrade request by default; this decorator removes it.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
}

// Wraps a websocket stream over either a plain tcp_stream or an ssl_stream, and reuses one buffer
// for every read.
template <class Stream>
class Connection final : public WsConnection {
 public:
  template <class... Args>
  explicit Connection(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  websocket::stream<Stream>& ws() { return ws_; }

  asio::awaitable<WsMessage> read() override {
    // The buffer is emptied first so that bytes from the previous message do not prefix this one.
    buffer_.clear();
    auto [ec, n] = co_await ws_.async_read(buffer_, kTuple);
    (void)n;
    // A close frame from the peer maps to Close; end of stream, reset or TLS truncation maps to
    // End; any other error maps to Error with its message.
    if (ec == websocket::error::closed) co_return WsMessage{WsMessage::Kind::Close, {}};
    if (ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::ssl::error::stream_truncated)
      co_return WsMessage{WsMessage::Kind::End, {}};
    if (ec) co_return WsMessage{WsMessage::Kind::Error, describe(ec)};
    std::string data = beast::buffers_to_string(buffer_.data());
    // got_text reports whether the message just read was text or binary.
    co_return WsMessage{ws_.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                        std::move(data)};
  }

  asio::awaitable<Status> close() override {
    auto [ec] = co_await ws_.async_close(websocket::close_reason{}, kTuple);
    if (ec) co_return fail(describe(ec));
    co_return Status{};
  }

  // Shuts down and closes the TCP socket directly, without a closing handshake, ignoring any
  // errors.
  void close_socket() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
};

asio::awaitable<Result<tcp::resolver::results_type>> resolve(asio::any_io_executor ex,
                                                             const WsUrl& url) {
  tcp::resolver resolver(ex);
  auto [ec, results] = co_await resolver.async_resolve(url.host, url.port, kTuple);
  if (ec) co_return fail(describe(ec));
  co_return results;
}

// The port is left out when it is the scheme's default, and IPv6 hosts are bracketed. Example: wss
// on 443 gives just the host, while ws to ::1 on 8080 gives "[::1]:8080".
std::string host_header(const WsUrl& url) {
  const bool default_port = url.port == (url.secure ? "443" : "80");
  std::string host = url.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return default_port ? host : host + ":" + url.port;
}

}  // namespace

Result<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail("relative URL without a base");
  const std::string scheme = lower_ascii(url.substr(0, scheme_end));
  if (scheme == "wss") {
    out.secure = true;
  } else if (scheme == "ws") {
    out.secure = false;
  } else {
    return fail("URL scheme is not ws or wss");
  }
  std::string_view rest = url.substr(scheme_end + 3);
  const auto path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = path_start == std::string_view::npos ? "/" : rest.substr(path_start);
  if (path.find_first_of("?#") != std::string_view::npos)
    return fail("endpoint URL must not carry a query or fragment");
  if (path.empty() || path.front() != '/') return fail("invalid URL path");
  // User info is rejected outright, so "@" in the authority never reaches host parsing.
  if (authority.find('@') != std::string_view::npos) return fail("URL must not carry user info");
  std::string_view host = authority;
  std::string_view port;
  // "[::1]:9000" gives host "::1" and port "9000"; anything after the bracket other than a colon
  // is rejected as an invalid port.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid port number");
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("empty host");
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '%' || c == '\\')
      return fail("invalid domain character");
  }
  if (!port.empty()) {
    // The length and digit checks run before std::stoul, so the conversion cannot throw; "65536"
    // passes them and is then rejected by the range check.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(),
                                        [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) > 65535)
      return fail("invalid port number");
  }
  out.host = lower_ascii(host);
  // The session token travels in the query: without TLS it may only go to
  // this machine.
  if (!out.secure && out.host != "127.0.0.1" && out.host != "::1" && out.host != "localhost")
    return fail("plain ws is allowed only to a loopback address");
  out.port = port.empty() ? (out.secure ? "443" : "80") : std::string(port);
  out.path = std::string(path);
  return out;
}

// Resolves the host, then takes the plain or the TLS path. The TLS path builds the context, sets
// verification and the server name, connects TCP, runs the TLS handshake, then the websocket
// handshake. Each step's error ends the attempt with that step's message.
asio::awaitable<Result<std::shared_ptr<WsConnection>>> WsConnection::connect(
    asio::any_io_executor executor, WsUrl url, std::string target, WsClientOptions options) {
  auto endpoints = co_await resolve(executor, url);
  if (!endpoints) co_return fail(endpoints.error().text());

  if (!url.secure) {
    auto conn = std::make_shared<Connection<beast::tcp_stream>>(executor);
    auto& ws = conn->ws();
    auto [ec, ep] = co_await beast::get_lowest_layer(ws).async_connect(*endpoints, kTuple);
    (void)ep;
    if (ec) co_return fail(describe(ec));
    // Options are applied after the TCP connect and before the websocket handshake that uses them.
    strip_optional_headers(ws);
    ws.read_message_max(kReadMessageMax);
    auto [hs] = co_await ws.async_handshake(host_header(url), target, kTuple);
    if (hs) co_return fail(describe(hs));
    co_return std::shared_ptr<WsConnection>(std::move(conn));
  }

  // The context lives as long as the connection that uses it.
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  // Trusts the system's default certificate authorities, plus the extra CA file when one is given.
  ctx->set_default_verify_paths(ec);
  if (ec) co_return fail(describe(ec));
  if (!options.ca_file.empty()) {
    ctx->load_verify_file(options.ca_file, ec);
    if (ec) co_return fail(describe(ec));
  }
  ctx->set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) co_return fail(describe(ec));

  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  // Owns the context and the connection together; the returned pointer shares ownership of this
  // pair.
  struct TlsConnection {
    std::shared_ptr<asio::ssl::context> ctx;
    std::shared_ptr<Connection<TlsStream>> conn;
  };
  auto conn = std::make_shared<Connection<TlsStream>>(executor, *ctx);
  auto& ws = conn->ws();
  auto& tls = ws.next_layer();
  // Makes certificate verification also check the certificate's names against the URL's host.
  tls.set_verify_callback(asio::ssl::host_name_verification(url.host), ec);
  if (ec) co_return fail(describe(ec));
  boost::system::error_code not_ip;
  // make_address succeeds only for an IP literal, so the TLS server name is sent only for host
  // names.
  asio::ip::make_address(url.host, not_ip);
  if (not_ip && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
    co_return fail("unable to set the TLS server name");

  auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(*endpoints, kTuple);
  (void)ep;
  if (cec) co_return fail(describe(cec));
  auto [tec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (tec) co_return fail(describe(tec));
  strip_optional_headers(ws);
  ws.read_message_max(kReadMessageMax);
  auto [hs] = co_await ws.async_handshake(host_header(url), target, kTuple);
  if (hs) co_return fail(describe(hs));
  // Keep the TLS context alive with the connection through an aliasing
  // owner.
  auto owner = std::make_shared<TlsConnection>(TlsConnection{ctx, conn});
  co_return std::shared_ptr<WsConnection>(owner, conn.get());
}

}  // namespace tavrenlok::ws_sync
