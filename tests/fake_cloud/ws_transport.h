// Internal to the fake service: the hand-over of an upgrade request from
// the HTTP transport (server.cpp) to the websocket endpoint (websocket.cpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "fake_cloud/fake_cloud.h"

namespace tavrenlok::fake_cloud {

struct Connection;

struct Outgoing {
  enum class Kind { Text, Binary, Ping, Close, Drop } kind;
  std::string data;
};

struct Server::Websockets {
  explicit Websockets(boost::asio::io_context& context) : io(context) {}
  boost::asio::io_context& io;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<Server::WsUpgrade> upgrades;
  std::vector<std::string> pongs;
  std::size_t closes = 0;
  std::set<std::shared_ptr<Connection>> open;

  // On the io thread, with `mu` held.
  void enqueue_all(const Outgoing& out);
};

// Ends every open connection; called before the io context goes.
void shutdown_websockets(Server::Websockets& w);

// Serves one upgrade request to its end (refusing it with 401 when its
// session is unknown).
boost::asio::awaitable<void> serve_websocket(
    Server& server, boost::asio::ip::tcp::socket socket,
    boost::beast::http::request<boost::beast::http::string_body> request);

}  // namespace tavrenlok::fake_cloud
