// A small W3C WebDriver client for WebKitWebDriver: starts the driver on a
// free loopback port with the given environment, opens a session on our
// own program (started with --automation) and offers the few commands the
// end-to-end tests use. Plain HTTP/1.1 on 127.0.0.1.
// Thread-safety: one test thread per client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace tavrenlok::testing {

// A failed WebDriver command: its W3C error name and message.
struct WebDriverError {
  std::string error;
  std::string message;
};

class WebDriver {
 public:
  // Starts WebKitWebDriver (found on PATH) with the current environment
  // plus `env`, and a session whose browser is `binary` with `args`.
  WebDriver(const std::string& binary, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  static bool available();
  bool ok() const { return !session_.empty(); }
  const std::string& start_error() const { return start_error_; }

  // The W3C value of one command, or the error it answered.
  json::Json command(const std::string& method, const std::string& path,
                     const json::Json& body = json::Json::object(),
                     WebDriverError* error = nullptr);

  std::vector<std::string> window_handles();
  void switch_to(const std::string& handle);
  // Runs `script` (a function body) in the current page.
  json::Json execute(const std::string& script, const json::Json& args = json::Json::array(),
                     WebDriverError* error = nullptr);
  // Runs an async function body; its last argument is the callback.
  json::Json execute_async(const std::string& script, const json::Json& args = json::Json::array(),
                           WebDriverError* error = nullptr);
  // The element id of the first match of a CSS selector, if any.
  std::optional<std::string> find(const std::string& css);
  void send_keys(const std::string& element, const std::string& text);
  void click(const std::string& element);
  // The current page as PNG bytes.
  std::string screenshot();

  // Polls `script` (a function body answering a value) until it answers
  // something other than null, false or "", or the time is up.
  json::Json wait_for(const std::string& script, std::chrono::milliseconds timeout,
                      const json::Json& args = json::Json::array());

 private:
  std::string request(const std::string& method, const std::string& target, const std::string& body,
                      int* status);

  pid_t driver_ = -1;
  int port_ = 0;
  std::string session_;
  std::string start_error_;
};

// WebDriver key codes.
inline constexpr const char* kKeyEnter = "\xEE\x80\x87";
inline constexpr const char* kKeyEscape = "\xEE\x80\x8C";
inline constexpr const char* kKeyDown = "\xEE\x80\x95";
inline constexpr const char* kKeyControl = "\xEE\x80\x89";

}  // namespace tavrenlok::testing
