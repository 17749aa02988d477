// The fake cloud service for tests: one HTTP server on an ephemeral
// 127.0.0.1 port, started in-process, that speaks the service's wire
// protocol (paths, bodies, statuses and answer shapes) from a small model of
// its state, records every request, and takes scripted answers per test.
//
// How to grow it: a feature of the service is a set of routes installed on
// the one Server from its own file (see accounts.cpp and its
// install_account_routes), each route a Handler from Request to Response
// that works on the shared Model under Model::mutex. Tests change behaviour
// per call with script() (a 401, a 402, a slow or cut body, any answer) or
// replace a route with route(). Only server.cpp includes Beast.
//
// Thread-safety: every member may be called from any thread while the
// server runs; handlers run on the server's own thread, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "fake_cloud/cloud_model.h"
#include "fake_cloud/sync_model.h"

namespace tavrenlok::fake_cloud {

using json::Json;

// The API's paths sit under this prefix of the server's origin.
inline constexpr std::string_view kApiPrefix = "/api";

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  std::string query;   // after "?", undecoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  // The token of "Authorization: Bearer <token>".
  std::optional<std::string> bearer() const;
  // The body as JSON, or null when it is not JSON.
  Json json() const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Faults on demand.
  // Wait this long before sending anything (a slow answer).
  std::chrono::milliseconds delay{0};
  // Send the body in pieces of this many bytes with `chunk_delay` between
  // them (a slow body); 0 sends it whole.
  std::size_t chunk_size = 0;
  std::chrono::milliseconds chunk_delay{0};
  // Announce the whole body but close the connection after this many of its
  // bytes (a cut body).
  std::optional<std::size_t> cut_after;
  // Close the connection without answering at all.
  bool drop = false;
  // Called on the server's thread once the answer was written (or the
  // connection was lost while writing it).
  std::function<void()> after_sent;

  static Response json(int status, const Json& body);
  static Response text(int status, std::string body, std::string content_type = "text/html");
  static Response empty(int status);
  // A redirect to `location`.
  static Response redirect(int status, std::string location);
};

using Handler = std::function<Response(const Request&)>;

// The service's state as the routes see it. Routes of a feature keep their
// part here; lock `mutex` while touching it.
struct Model {
  struct User {
    std::string id;
    std::string email;
    std::string name;
    // When set, sign-in asks for a second factor and this is the valid code.
    std::optional<std::string> totp_code;
    // One-time backup codes of the second factor.
    std::vector<std::string> backup_codes;
  };

  std::mutex mutex;
  std::map<std::string, User> users;  // by e-mail
  // The code that e-mail sign-in expects for every address.
  std::string email_code = "123456";
  // The client code that initiate must carry; empty accepts any.
  std::string client_auth_code;
  std::map<std::string, std::string> sessions;     // session id -> e-mail
  std::map<std::string, std::string> temp_tokens;  // pending second factor -> e-mail
  std::map<std::string, int> code_requests;        // e-mail -> initiate calls
  // Second-factor setups begun: e-mail -> the code that turns it on.
  std::map<std::string, std::string> totp_setups;
  // What the account's session list shows for a session (never its token).
  std::map<std::string, std::string> session_ids;  // session -> public id
  // Personal access token ids of every account (texts or numbers).
  std::vector<Json> personal_access_tokens;
  // The redirect link of the last Google login-address request.
  std::string google_redirect;
  uint64_t next_id = 1;
  // Every value issue() handed out, in order.
  std::vector<std::string> issued;
  // The change log behind push, pull, the snapshot and the websocket.
  SyncModel sync;
  // Files, backups, read mode and imports (cloud_routes.cpp and others).
  CloudServiceModel cloud;

  // A fresh opaque token with a prefix ("sess-", "tmp-"); call with the
  // mutex held.
  std::string issue(std::string_view prefix);
};

class Server {
 public:
  // Binds 127.0.0.1 on an ephemeral port and starts serving, with the
  // account routes installed.
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // origin() + "/api": the value for TAVRENLOK_API_BASE.
  std::string api_base() const;

  // Installs `handler` for `method` and `path` (query excluded), replacing
  // an earlier one. A path ending in "/*" matches every path below it.
  void route(std::string method, std::string path, Handler handler);
  // The next request to `method` `path` is answered with `response` instead
  // of its route's answer (after being recorded). Several scripted answers
  // are used in order, once each.
  void script(std::string method, std::string path, Response response);

  // Every request so far, in arrival order.
  std::vector<Request> requests() const;
  std::vector<Request> requests(std::string_view method, std::string_view path) const;
  void clear_requests();

  Model& model() { return model_; }

  // The transport's websocket state (internal; see websocket.cpp).
  struct Websockets;
  Websockets& websockets() { return *websockets_; }

  // Answers one request as the server does (recording it); used by the
  // transport and usable directly.
  Response handle(Request request);

  // The websocket endpoint (kApiPrefix + "/ws"). An upgrade whose
  // sessionId is not a session is refused with 401.
  struct WsUpgrade {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    bool accepted = false;
  };
  // Every upgrade request so far.
  std::vector<WsUpgrade> ws_upgrades() const;
  // Connections open now.
  std::size_t ws_open_count() const;
  // Sends a text (or binary) message to every open connection.
  void ws_broadcast(std::string text, bool binary = false);
  // Sends a ping with `payload` to every open connection.
  void ws_ping(std::string payload);
  // Payloads of the pongs received, and the Close frames received.
  std::vector<std::string> ws_pongs() const;
  std::size_t ws_closes_received() const;
  // Ends every open connection: with a Close frame, or by dropping the
  // socket without one.
  void ws_close_all(bool send_close_frame = true);
  // Waits (bounded) until `count` connections are open; false on time-out.
  bool ws_wait_open(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Transport;

  const Handler* find_route(const std::string& method, const std::string& path) const;

  Model model_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::pair<std::string, std::string>, std::deque<Response>> scripted_;
  std::vector<Request> log_;
  uint16_t port_ = 0;
  std::unique_ptr<Websockets> websockets_;
  std::unique_ptr<Transport> transport_;
};

// The sign-in, two-factor, current-user and logout routes.
void install_account_routes(Server& server);

// The fake's Apple identity token for a user: "apple-id-token:" + e-mail.
std::string apple_identity_token(std::string_view email);

// What the service sends the browser back to after Google's page: the
// redirect of the last login-address request with the outcome for the
// user of `email` appended (a new session, or a pending second factor when
// the user has one; "signupRequired" with the e-mail for an unknown user).
std::string google_callback_for(Server& server, const std::string& email);

// The second-factor setup, session and personal-access-token routes.
void install_account_security_routes(Server& server);

// A user with a session, as after a completed sign-in; answers the session.
std::string sign_in_directly(Server& server, const Model::User& user);

// The cloud-service routes: AI, file management, presigned storage
// (PUT and GET under "/storage/"), backups and permanent copies.
void install_cloud_service_routes(Server& server);
// The read-mode routes and the images they name (under "/images/").
void install_read_mode_routes(Server& server);
// The import routes.
void install_import_routes(Server& server);
// A presigned address of the fake storage for `key`, valid for reading.
std::string storage_read_address(Server& server, const std::string& key);

// The push, pull and snapshot routes.
void install_sync_routes(Server& server);
// A change recorded by the service (another device's): a new packet that
// is applied to the service's records and announced over the websocket.
// Answers its sequence number.
int64_t append_packet(Server& server, const Json& changes,
                      std::optional<std::string> mutation_id = std::nullopt);
// The same with Model::mutex held, without the announcement; answers the
// packet.
Json append_packet_locked(Model& model, const Json& changes, std::optional<std::string> mutation_id);
// The service's records: [{"object","id","data"}] ordered by object and id.
Json service_records(Server& server);
// The body of the snapshot stream for the service's records.
std::string snapshot_stream(Server& server);

}  // namespace tavrenlok::fake_cloud
