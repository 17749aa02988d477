// The fake cloud service's transport: HTTP/1.1 on Boost.Beast over one
// io_context thread, one coroutine per connection. The only file of the
// fake service that includes Beast (it compiles slowly). Requests are parsed
// by Beast; answers are written by hand so that faults (slow, cut or missing
// bodies) can be produced byte by byte.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <thread>

#include <boost/beast/websocket/rfc6455.hpp>

#include "fake_cloud/fake_cloud.h"
#include "fake_cloud/ws_transport.h"

namespace tavrenlok::fake_cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr std::size_t kBodyLimit = 256u * 1024 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Request to_request(const bhttp::request<bhttp::string_body>& req) {
  Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& field : req) r.headers.emplace_back(lower(field.name_string()), field.value());
  r.body = req.body();
  return r;
}

std::string head_text(const Response& r, bool keep_alive) {
  std::string reason(bhttp::obsolete_reason(static_cast<bhttp::status>(r.status)));
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\n";
  for (const auto& [k, v] : r.headers) {
    if (lower(k) == "content-length" || lower(k) == "connection") continue;
    out += k + ": " + v + "\r\n";
  }
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  if (d.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

struct Server::Transport {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  asio::awaitable<void> accept_loop(Server* server) {
    while (true) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // An answer goes out as its head and then its body: without this the
      // body waits for the client's delayed acknowledgement of the head
      // (some 40 ms an answer), which would dwarf what tests and benchmarks
      // measure.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(io, serve(server, std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> serve(Server* server, tcp::socket socket) {
    beast::flat_buffer buffer;
    try {
      while (true) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(kBodyLimit);
        co_await bhttp::async_read(socket, buffer, parser, asio::use_awaitable);
        auto& req = parser.get();
        if (beast::websocket::is_upgrade(req)) {
          co_await serve_websocket(*server, std::move(socket), parser.release());
          co_return;
        }
        const bool keep_alive = req.keep_alive();
        Response r = server->handle(to_request(req));
        // Runs however the answer ends.
        struct AfterSent {
          std::function<void()> fn;
          ~AfterSent() {
            if (fn) fn();
          }
        } after_sent{std::move(r.after_sent)};
        co_await pause(r.delay);
        if (r.drop) break;
        const bool close_after = !keep_alive || r.cut_after.has_value();
        co_await asio::async_write(socket, asio::buffer(head_text(r, !close_after)),
                                   asio::use_awaitable);
        std::string_view body = r.body;
        if (r.cut_after) body = body.substr(0, std::min(*r.cut_after, body.size()));
        const std::size_t piece = r.chunk_size == 0 ? body.size() : r.chunk_size;
        for (std::size_t off = 0; off < body.size(); off += piece) {
          if (off > 0) co_await pause(r.chunk_delay);
          auto part = body.substr(off, piece);
          co_await asio::async_write(socket, asio::buffer(part.data(), part.size()),
                                     asio::use_awaitable);
        }
        if (close_after) break;
      }
    } catch (const std::exception&) {
      // The peer went away or sent something unreadable: the connection ends.
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

Server::Server() : transport_(std::make_unique<Transport>()) {
  auto& t = *transport_;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  t.acceptor.open(endpoint.protocol());
  t.acceptor.set_option(tcp::acceptor::reuse_address(true));
  t.acceptor.bind(endpoint);
  t.acceptor.listen();
  port_ = t.acceptor.local_endpoint().port();
  websockets_ = std::make_unique<Websockets>(t.io);
  install_account_routes(*this);
  install_sync_routes(*this);
  install_cloud_service_routes(*this);
  install_read_mode_routes(*this);
  install_import_routes(*this);
  asio::co_spawn(t.io, t.accept_loop(this), asio::detached);
  t.thread = std::thread([&t] { t.io.run(); });
}

Server::~Server() {
  shutdown_websockets(*websockets_);
  transport_->io.stop();
  if (transport_->thread.joinable()) transport_->thread.join();
}

}  // namespace tavrenlok::fake_cloud
