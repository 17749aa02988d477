// One run of the real program for an end-to-end test: the fake cloud
// service with a signed-in account, a private home folder, the program
// under WebDriver, and its five pages found by their window labels.
// Thread-safety: one test thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "fake_cloud/fake_cloud.h"
#include "support/host_process.h"
#include "ui_e2e/webdriver_client.h"

namespace tavrenlok::testing {

class UiSession {
 public:
  // `prepare` runs before the program starts, with the program's data
  // folder (where a test may place a library of its own).
  explicit UiSession(std::function<void(const std::string& data_folder)> prepare = {});

  // Empty when the program could not be driven (the reason).
  const std::string& skip_reason() const { return skip_; }

  WebDriver& driver() { return *driver_; }
  fake_cloud::Server& cloud() { return cloud_; }
  const std::string& home() const { return home_.path(); }

  // Makes the page of `label` the current one.
  void use(const std::string& label);
  // Calls a host command from the current page; answers {"ok": value} or
  // {"err": text}.
  json::Json invoke(const std::string& command, const json::Json& args = json::Json::object());
  // As invoke(), for a call that may outlast the driver's script time-out:
  // polled for with short scripts until `timeout`.
  json::Json invoke_and_wait(const std::string& command, const json::Json& args,
                             std::chrono::milliseconds timeout);
  // Saves the account's session, as a completed sign-in does, and reads
  // the library from the service.
  void sign_in();
  // Whether the current page's window is on screen.
  bool visible();
  bool wait_visible(bool shown, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Draws the view of the floating window `label` inside the main window
  // (which is on screen), at the given size, with the document classes of
  // that window; answers 1 once the view is there, else the error. The
  // main page is the current one afterwards.
  json::Json show_view_in_main(const std::string& label, int width, int height,
                               const std::string& classes);
  // Writes the current page's screenshot as <name>.png into the build folder.
  std::string screenshot(const std::string& name);

 private:
  fake_cloud::Server cloud_;
  TempDir home_;
  std::string session_token_;
  std::unique_ptr<WebDriver> driver_;
  std::map<std::string, std::string> handles_;
  std::string skip_;
};

}  // namespace tavrenlok::testing
