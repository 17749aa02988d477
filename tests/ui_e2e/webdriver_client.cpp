// The WebDriver client of the end-to-end tests: see webdriver_client.h.
#include "ui_e2e/webdriver_client.h"

#include "common/ids.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tavrenlok::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using json::Json;

namespace {

// available() searches PATH for this name, and execlp runs it.
constexpr const char* kDriver = "WebKitWebDriver";

// A port nobody listens on now (the driver binds it right after).
int free_port() {
  // Binding port 0 on loopback lets the kernel choose an unused port. getsockname reads the port
  // back, and the socket is closed so the driver can bind the same number.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Only null, false and "" count as no answer. 0, [] and {} are real answers.
bool empty_answer(const Json& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_string() && v.get<std::string>().empty());
}

}  // namespace

// PATH is split on ':', and every entry is tried, including the one after the last colon. An empty
// entry gives a relative path in the current directory: "/a:" checks /a/WebKitWebDriver, then
// WebKitWebDriver.
bool WebDriver::available() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p(path);
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::filesystem::path candidate = std::filesystem::path(p.substr(start, end - start)) / kDriver;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

WebDriver::WebDriver(const std::string& binary, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  // The port is chosen before fork, so both the child's --port argument and the parent's requests
  // use it.
  port_ = free_port();
  std::string log = std::string(TAVRENLOK_UI_E2E_OUT) + "/webdriver.log";
  driver_ = ::fork();
  if (driver_ < 0) throw std::runtime_error("fork failed");
  // The child makes itself a group leader, appends stdout and stderr to webdriver.log (unchanged
  // if the open fails), and overwrites inherited variables with env before exec. _exit(127) after
  // a failed exec keeps the child from running the parent's destructors. The parent repeats
  // setpgid, so the group exists whichever process runs first.
  if (driver_ == 0) {
    // Its own process group: the driver, the program it starts and that
    // program's web processes end together.
    ::setpgid(0, 0);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::string port_arg = "--port=" + std::to_string(port_);
    ::execlp(kDriver, kDriver, port_arg.c_str(), "--host=127.0.0.1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(driver_, driver_);

  // The driver answers /status once it listens.
  bool up = false;
  // A refused connection throws and waits 100 ms before the next try. A non-200 answer retries at
  // once. There are at most 100 tries.
  for (int i = 0; i < 100 && !up; ++i) {
    int status = 0;
    try {
      request("GET", "/status", "", &status);
      up = status == 200;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // On failure session_ stays empty, so ok() is false. The forked driver still runs until the
  // destructor ends its group.
  if (!up) {
    start_error_ = "WebKitWebDriver did not answer on port " + std::to_string(port_);
    return;
  }
  // webkitgtk:browserOptions tells the driver which browser program to launch and with which
  // arguments.
  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  int status = 0;
  std::string body = request("POST", "/session", caps.dump(), &status);
  // Parsing without exceptions turns bad JSON into a discarded value, whose contains() is false,
  // so the error below takes the raw body.
  Json answer = Json::parse(body, nullptr, false);
  if (status != 200 || !answer.contains("value") || !answer["value"].contains("sessionId")) {
    start_error_ = "no session: " + body;
    return;
  }
  session_ = answer["value"]["sessionId"].get<std::string>();
}

// The session is deleted first, ignoring errors. Then the whole group gets SIGTERM and is polled
// for up to 5 s (50 × 100 ms) before SIGKILL and a blocking wait.
WebDriver::~WebDriver() {
  if (!session_.empty()) {
    try {
      int status = 0;
      request("DELETE", "/session/" + session_, "", &status);
    } catch (const std::exception&) {
      // the driver is ended below anyway
    }
  }
  if (driver_ > 0) {
    ::kill(-driver_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(driver_, nullptr, WNOHANG) == driver_) {
        driver_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (driver_ > 0) {
      ::kill(-driver_, SIGKILL);
      ::waitpid(driver_, nullptr, 0);
    }
    // The program may outlive the driver by a moment; its group goes too.
    ::kill(-driver_, SIGKILL);
  }
}

// Each request opens a new loopback connection and sends HTTP/1.1 with a Host header and a JSON
// content type, even for GET. prepare_payload sets Content-Length, which is 0 for an empty body.
// Connect, write or read failures throw, which the start-up poll relies on. The 256 MiB body limit
// leaves room for large screenshots.
std::string WebDriver::request(const std::string& method, const std::string& target,
                               const std::string& body, int* status) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  req.set(http::field::content_type, "application/json; charset=utf-8");
  req.body() = body;
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(256 * 1024 * 1024);
  http::read(socket, buffer, parser);
  *status = static_cast<int>(parser.get().result_int());
  // The response is already complete, so shutdown errors are irrelevant.
  beast::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  return parser.get().body();
}

// Every path is relative to the current session, and GET sends no body. On a non-200 status the
// error name comes from value.error, or "http N" without one, and the message comes from
// value.message, or the raw text. Given an error pointer, the error is stored and null is
// returned; without one, the call throws. On success the pointer is cleared.
Json WebDriver::command(const std::string& method, const std::string& path, const Json& body,
                        WebDriverError* error) {
  int status = 0;
  std::string text = request(method, "/session/" + session_ + path,
                             method == "GET" ? std::string() : body.dump(), &status);
  Json answer = Json::parse(text, nullptr, false);
  Json value = answer.is_object() && answer.contains("value") ? answer["value"] : Json();
  if (status != 200) {
    WebDriverError e{value.is_object() ? value.value("error", "") : "http " + std::to_string(status),
                     value.is_object() ? value.value("message", "") : text};
    if (error) {
      *error = e;
      return Json();
    }
    throw std::runtime_error(method + " " + path + ": " + e.error + ": " + e.message);
  }
  if (error) *error = {};
  return value;
}

std::vector<std::string> WebDriver::window_handles() {
  return command("GET", "/window/handles").get<std::vector<std::string>>();
}

// There is no error pointer here, so an unknown handle throws.
void WebDriver::switch_to(const std::string& handle) { command("POST", "/window", {{"handle", handle}}); }

Json WebDriver::execute(const std::string& script, const Json& args, WebDriverError* error) {
  return command("POST", "/execute/sync", {{"script", script}, {"args", args}}, error);
}

Json WebDriver::execute_async(const std::string& script, const Json& args, WebDriverError* error) {
  return command("POST", "/execute/async", {{"script", script}, {"args", args}}, error);
}

// A match is a W3C element reference, an object with one key whose value is the id. A "no such
// element" error returns nullopt instead of throwing.
std::optional<std::string> WebDriver::find(const std::string& css) {
  WebDriverError error;
  Json v = command("POST", "/element", {{"using", "css selector"}, {"value", css}}, &error);
  if (!error.error.empty() || !v.is_object() || v.empty()) return std::nullopt;
  return v.begin().value().get<std::string>();
}

void WebDriver::send_keys(const std::string& element, const std::string& text) {
  command("POST", "/element/" + element + "/value", {{"text", text}});
}

void WebDriver::click(const std::string& element) {
  command("POST", "/element/" + element + "/click", Json::object());
}

// The driver answers base64 PNG data, which is decoded to raw bytes here.
std::string WebDriver::screenshot() {
  auto png = ids::base64_decode(command("GET", "/screenshot").get<std::string>());
  if (!png) throw std::runtime_error("screenshot: " + png.error().text());
  return *png;
}

// Script errors count as "not yet", like empty answers, so a page that is still loading does not
// end the wait. The script runs at least once even with a zero timeout. On time-out the result is
// null.
Json WebDriver::wait_for(const std::string& script, std::chrono::milliseconds timeout, const Json& args) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    WebDriverError error;
    Json v = execute(script, args, &error);
    if (error.error.empty() && !empty_answer(v)) return v;
    if (std::chrono::steady_clock::now() >= deadline) return Json();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tavrenlok::testing
