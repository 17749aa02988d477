// The websocket client of the sync session: one connection to the cloud
// service over TCP, with TLS for "wss" URLs. Certificate and host-name
// verification are always on for TLS (the system's trust store, plus an
// extra PEM file where tests ask for one); the upgrade request carries
// exactly Host, Connection, Upgrade, Sec-WebSocket-Version and
// Sec-WebSocket-Key. Pings are answered with a pong of the same payload by
// the client itself while it reads.
//
// No error text of this client holds the URL's query or path (the session
// token travels in the query), only the library's description of the
// failure.
//
// Thread-safety: a connection is used from one strand; at most one read and
// one write (pong or close) may be outstanding at a time. close_socket() may
// be called from that strand at any time to end a pending read.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavrenlok::ws_sync {

struct WsUrl {
  bool secure = true;
  std::string host;
  std::string port;  // "443"/"80" when the URL gives none
  std::string path;  // without a query
};

// A "ws" or "wss" URL without user info, query or fragment; "ws" only
// to a loopback host.
Result<WsUrl> parse_ws_url(std::string_view url);

struct WsClientOptions {
  // Extra trust anchors (a PEM file) besides the system's; empty: none.
  std::string ca_file;
};

struct WsMessage {
  enum class Kind {
    Text,    // data: the text
    Binary,  // data: the bytes
    Close,   // the peer sent a Close frame
    End,     // the stream ended without a Close frame
    Error,   // data: the library's description
  };
  Kind kind = Kind::End;
  std::string data;
};

class WsConnection {
 public:
  // Resolves, connects, performs the TLS handshake (for "wss") and the
  // upgrade to `target` (the path with its query). Runs on `executor`,
  // which must be a strand for the connection's whole life.
  static boost::asio::awaitable<Result<std::shared_ptr<WsConnection>>> connect(
      boost::asio::any_io_executor executor, WsUrl url, std::string target,
      WsClientOptions options = {});

  virtual ~WsConnection() = default;

  // The next complete message, or how the stream ended.
  virtual boost::asio::awaitable<WsMessage> read() = 0;
  // A Close frame without code or reason.
  virtual boost::asio::awaitable<Status> close() = 0;
  // Shuts the transport down at once; a pending read ends with an error.
  virtual void close_socket() = 0;
};

}  // namespace tavrenlok::ws_sync
