// A driven run of the real program: see ui_session.h.
#include "ui_e2e/ui_session.h"

#include <cstdlib>
#include <fstream>
#include <thread>

namespace tavrenlok::testing {

using json::Json;

// When there is no X display or no driver on PATH, the constructor only sets skip_ and returns,
// and nothing is started. driver_ then stays null, so a caller must check skip_reason() before
// calling any method that goes through the driver.
UiSession::UiSession(std::function<void(const std::string& data_folder)> prepare) {
  if (!std::getenv("DISPLAY")) {
    skip_ = "no X display (run under xvfb-run)";
    return;
  }
  if (!WebDriver::available()) {
    skip_ = "WebKitWebDriver is not installed (package webkit2gtk-driver)";
    return;
  }
  // The fake service gets its sync routes and a session for account u1 before the program starts.
  // The token is kept for sign_in(), and the program reaches this server through
  // TAVRENLOK_API_BASE below.
  fake_cloud::install_sync_routes(cloud_);
  session_token_ = fake_cloud::sign_in_directly(cloud_, {"u1", "ann@example.org", "Ann"});
  // HOME and the three XDG folders all point into the private temporary home. The driver process
  // gets these variables, and the program it launches inherits them from it.
  std::map<std::string, std::string> env = {
      {"HOME", home_.path()},
      {"XDG_DATA_HOME", home_.path() + "/data"},
      {"XDG_CONFIG_HOME", home_.path() + "/config"},
      {"XDG_CACHE_HOME", home_.path() + "/cache"},
      {"TAVRENLOK_API_BASE", cloud_.api_base()},
  };
  // The folder passed to prepare is XDG_DATA_HOME from above plus the identifier. It runs before
  // the driver is launched, so whatever it writes is in place when the program starts.
  if (prepare) prepare(home_.path() + "/data/" + TAVRENLOK_IDENTIFIER);
  // TAVRENLOK_UI_APP_WRAPPER names a program that starts the real one (its
  // path and arguments follow), e.g. a debugger in batch mode to catch a crash.
  std::string binary = TAVRENLOK_APP_PATH;
  std::vector<std::string> args{"--automation"};
  // With a wrapper, the argument list becomes {real binary, "--automation"} and the driver
  // launches the wrapper instead. A variable that is set but empty counts as unset.
  if (const char* wrapper = std::getenv("TAVRENLOK_UI_APP_WRAPPER"); wrapper && *wrapper) {
    args.insert(args.begin(), binary);
    binary = wrapper;
  }
  // The display and the driver were both found, so a failure to open the session throws here
  // rather than becoming a skip reason.
  driver_ = std::make_unique<WebDriver>(binary, args, env);
  if (!driver_->ok()) throw std::runtime_error(driver_->start_error());

  // The five pages appear as the program builds its windows.
  for (int i = 0; i < 100 && handles_.size() < 5; ++i) {
    // Each pass switches to every window and reads its label global. Windows answering null are
    // ignored, and a repeated label keeps the later handle. At most 100 passes with 100 ms pauses
    // allow about ten seconds plus the script time.
    for (const std::string& handle : driver_->window_handles()) {
      driver_->switch_to(handle);
      Json label = driver_->execute("return window.__TAVRENLOK_WINDOW_LABEL__ || null;");
      if (label.is_string()) handles_[label.get<std::string>()] = handle;
    }
    if (handles_.size() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (handles_.size() < 5) throw std::runtime_error("the program's five pages did not all appear");
}

// at() throws std::out_of_range for a label that was never found. The switch decides which page
// later execute calls run in.
void UiSession::use(const std::string& label) { driver_->switch_to(handles_.at(label)); }

// Mapping undefined to null keeps the "ok" key in the answer, since JSON would drop an undefined
// value. An error becomes its message, or else its string form. The whole call must finish within
// the driver's script time-out; otherwise command() throws.
Json UiSession::invoke(const std::string& command, const Json& args) {
  return driver_->execute_async(R"JS(
    const [name, args, done] = arguments;
    window.__TAVRENLOK_IPC__.invoke(name, args).then(
      (value) => done({ ok: value === undefined ? null : value }),
      (error) => done({ err: String(error && error.message ? error.message : error) }));
  )JS",
                                Json::array({command, args}));
}

// The slot name is the count of waiting answers plus one, then random digits. For example, with
// two answers pending it is "3-" followed by digits, which keeps calls that overlap apart.
Json UiSession::invoke_and_wait(const std::string& command, const Json& args,
                                std::chrono::milliseconds timeout) {
  // The call runs on in the page and leaves its answer in a slot of its own;
  // short scripts look for it, so no single script outlasts the driver's
  // script time-out however long the call takes.
  Json slot = driver_->execute(R"JS(
    const [name, args] = arguments;
    const answers = (window.__TAVRENLOK_TEST_ANSWERS__ ||= {});
    const slot = String(Object.keys(answers).length + 1) + "-" + String(Math.random()).slice(2);
    answers[slot] = null;
    window.__TAVRENLOK_IPC__.invoke(name, args).then(
      (value) => { answers[slot] = { ok: value === undefined ? null : value }; },
      (error) => { answers[slot] = { err: String(error && error.message ? error.message : error) }; });
    return slot;
  )JS",
                               Json::array({command, args}));
  // wait_for treats null as not yet answered. The script deletes an answer once it is found, so
  // the answers object only holds calls still waiting. On time-out wait_for returns null.
  Json answer = driver_->wait_for(R"JS(
    const answers = window.__TAVRENLOK_TEST_ANSWERS__ || {};
    const answer = answers[arguments[0]];
    if (answer) delete answers[arguments[0]];
    return answer || null;
  )JS",
                                  timeout, Json::array({slot}));
  // The time-out answer has the same {"err": text} shape as a failed call, so callers check only
  // for "ok".
  if (!answer.is_object()) return Json{{"err", command + " did not answer in time"}};
  return answer;
}

// Both calls run from the main page. Either failure throws with the whole answer dumped.
void UiSession::sign_in() {
  use("main");
  Json saved = invoke("save_session_token", {{"token", session_token_}});
  if (!saved.contains("ok")) throw std::runtime_error("save_session_token: " + saved.dump());
  // A large library's snapshot takes longer than one script may run.
  Json snapshot = invoke_and_wait("refresh_read_snapshot", Json::object(), std::chrono::minutes(20));
  if (!snapshot.contains("ok")) throw std::runtime_error("refresh_read_snapshot: " + snapshot.dump());
}

// Anything other than true, including an error value, counts as hidden.
bool UiSession::visible() {
  Json v = driver_->execute("return document.visibilityState === 'visible';");
  return v.is_boolean() && v.get<bool>();
}

// The state is checked before the deadline, so a page already in the wanted state answers true
// even with a zero timeout. After that it is polled every 50 ms.
bool UiSession::wait_visible(bool shown, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (visible() != shown) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// name is used as given, so it must be a valid file name inside the output folder.
std::string UiSession::screenshot(const std::string& name) {
  std::string path = std::string(TAVRENLOK_UI_E2E_OUT) + "/" + name + ".png";
  // The view paints a moment after the page changed.
  driver_->execute_async(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));");
  // WebDriver::screenshot() throws when the driver's base64 cannot be decoded, and then no file is
  // written.
  std::ofstream(path, std::ios::binary) << driver_->screenshot();
  // The whole screen as the user sees it (a floating window's transparent margin included).
  std::string screen = std::string(TAVRENLOK_UI_E2E_OUT) + "/" + name + "-screen.png";
  // The root-window capture's exit status is ignored and its errors are discarded. The returned
  // path is always the page shot, never the -screen file.
  std::system(("import -window root '" + screen + "' 2>/dev/null").c_str());
  return path;
}

}  // namespace tavrenlok::testing

namespace tavrenlok::testing {

Json UiSession::show_view_in_main(const std::string& label, int width, int height,
                                  const std::string& classes) {
  use("main");
  // The window's module and the style sheets, named by the entry module.
  const std::string module_name = label.starts_with("composer-") ? "composer" : label;
  // The script reads the entry module's source text. It takes the first file name matching
  // <name>-<suffix>.js and every referenced stylesheet, with duplicates removed and a leading
  // slash added. It answers null when no module matches, or the error text when the fetch fails.
  Json assets = driver_->execute_async(R"JS(
      const [name, done] = arguments;
      (async () => {
        const entry = document.querySelector("script[type=module][src]").getAttribute("src");
        const text = await (await fetch(entry)).text();
        const module = text.match(new RegExp(name + "-[A-Za-z0-9_-]+\\.js"));
        const styles = [...new Set(text.match(/assets\/[A-Za-z0-9_.-]+\.css/g) || [])].map((p) => "/" + p);
        return module ? { module: "/assets/" + module[0], styles } : null;
      })().then(done, (e) => done(String(e)));
    )JS",
                                       Json::array({module_name}));
  // Null or an error string is handed back as it is, so the caller sees something other than 1.
  if (!assets.is_object()) return assets;
  // The script adds any missing style links, then replaces the main page's whole body with a sized
  // #root div on a grey background. It imports the module, calls mount(frame, label), and after
  // 1.5 s answers the root's child count, so 1 means one view element was mounted.
  return driver_->execute_async(R"JS(
      const [assets, label, width, height, classes, done] = arguments;
      for (const href of assets.styles) {
        if (!document.querySelector(`link[href="${href}"]`)) {
          const link = document.createElement("link");
          link.rel = "stylesheet";
          link.href = href;
          document.head.append(link);
        }
      }
      document.documentElement.className = classes;
      document.body.innerHTML = "";
      document.body.style.background = "#6b7b8c";
      const frame = document.createElement("div");
      frame.id = "root";
      frame.style.cssText = `width:${width}px;height:${height}px;`;
      document.body.append(frame);
      import(assets.module).then((m) => {
        m.mount(frame, label);
        setTimeout(() => done(frame.childElementCount), 1500);
      }, (e) => done(String(e)));
    )JS",
                                Json::array({assets, label, width, height, classes}));
}

}  // namespace tavrenlok::testing
