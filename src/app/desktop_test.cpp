// The real program on a desktop of its own: a private X server (Xvfb) with
// a window manager (openbox), a private session bus with a stand-in
// StatusNotifierWatcher (the tray host), and the program started with its
// event trace on. Checked from outside as a user's desktop would act: the
// panel hints (xprop), the launcher shortcut and Escape (xdotool), the tray
// item's activation over the bus, a second start handing over a link,
// closing "main", "Quit Completely" (its accelerator) and the signals that
// end the program with status 0.
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_process.h"

namespace tavrenlok {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

bool have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A child process with its standard output read line by line on a thread.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Env& env, bool capture = true) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (capture) ::dup2(out[1], 1);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      if (!capture) ::dup2(devnull, 1);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
    reader_ = std::thread([this] {
      std::string buffer;
      char buf[4096];
      while (true) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        buffer.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
          std::lock_guard lk(mu_);
          lines_.push_back(buffer.substr(0, nl));
          buffer.erase(0, nl + 1);
        }
      }
    });
  }
  ~Child() {
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      wait();
    }
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  pid_t pid() const { return pid_; }
  bool running() {
    if (reaped_) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // The exit status; waits at most `limit` and kills after it.
  int wait(std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (running()) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
      status_ = -1;
    }
    return status_;
  }
  // Waits for a line containing `text` after the first `from` lines.
  bool wait_line(const std::string& text, size_t from = 0, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      {
        std::lock_guard lk(mu_);
        for (size_t i = from; i < lines_.size(); ++i)
          if (lines_[i].find(text) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  size_t line_count() {
    std::lock_guard lk(mu_);
    return lines_.size();
  }
  std::string transcript() {
    std::lock_guard lk(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }
  std::string first_line(std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lk(mu_);
        if (!lines_.empty()) return lines_.front();
      }
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  bool reaped_ = false;
  int status_ = -1;
};

std::string run_tool(const std::string& command, const Env& env) {
  std::string line;
  for (const auto& [k, v] : env)
    if (k == "DISPLAY" || k == "DBUS_SESSION_BUS_ADDRESS") line += k + "='" + v + "' ";
  line += command + " 2>/dev/null";
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The stand-in tray host: owns org.kde.StatusNotifierWatcher on the bus and
// records the items that register. Its calls are answered on a thread of
// its own, so an item's registration never waits for the test to pump.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address) : context_(g_main_context_new()) {
    std::promise<void> started;
    thread_ = std::thread([this, address, &started] {
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      connect(address);
      started.set_value();
      g_main_loop_run(loop_);
      if (bus_) g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_main_context_pop_thread_default(context_);
    });
    started.get_future().wait();
  }
  ~FakeWatcher() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    if (bus_) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  std::optional<std::pair<std::string, std::string>> item() {
    std::lock_guard lk(mu_);
    if (items_.empty()) return std::nullopt;
    return items_.front();
  }
  // SecondaryActivate on the registered item.
  bool activate() {
    auto it = item();
    if (!it) return false;
    std::string path = it->second.starts_with("/") ? it->second : "/StatusNotifierItem";
    std::string dest = it->second.starts_with("/") ? it->first : it->second;
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, dest.c_str(), path.c_str(), "org.kde.StatusNotifierItem",
                                              "SecondaryActivate", g_variant_new("(ii)", 0, 0), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) g_error_free(error);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }
  bool ok() const { return bus_ != nullptr; }

 private:
  // On the watcher's thread, its context pushed: the object's calls are
  // dispatched there.
  void connect(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      if (error) g_error_free(error);
      return;
    }
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            std::lock_guard lk(self->mu_);
            self->items_.emplace_back(sender, service);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer) -> GVariant* {
          std::string p(property);
          if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (p == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> items_;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "dbus-daemon"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    // A display of our own: the global shortcut is grabbed on it, apart
    // from any other test's program.
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
        Env{});
    std::string number = xvfb_->first_line();
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    env_["DISPLAY"] = ":" + number;
    for (const char* d : {"/data", "/cache", "/config", "/runtime"}) ::mkdir((home_.path() + d).c_str(), 0700);
    env_["HOME"] = home_.path();
    env_["XDG_DATA_HOME"] = home_.path() + "/data";
    env_["XDG_CACHE_HOME"] = home_.path() + "/cache";
    env_["XDG_CONFIG_HOME"] = home_.path() + "/config";
    env_["XDG_RUNTIME_DIR"] = home_.path() + "/runtime";
    // The bus starts its services (the keyring among them) in this home
    // and with no display: a keyring's system prompt grabs the keyboard of
    // the display it opens, and the launcher shortcut's grab never sees
    // its key while it is up.
    Env bus_env = env_;
    bus_env["DISPLAY"] = "";
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus_env);
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->first_line();
    ASSERT_FALSE(env_["DBUS_SESSION_BUS_ADDRESS"].empty());
    // An unlocked keyring, as a signed-in desktop has: the program's secrets
    // are kept without a prompt.
    if (have("gnome-keyring-daemon")) {
      bus_env["DBUS_SESSION_BUS_ADDRESS"] = env_["DBUS_SESSION_BUS_ADDRESS"];
      keyring_ = std::make_unique<Child>(
          std::vector<std::string>{"sh", "-c",
                                   "printf x | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
          bus_env, false);
      const std::string ask =
          "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
          "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets";
      for (int i = 0; i < 100 && tool(ask).find("boolean true") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    }
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, env_, false);
    if (have("xcompmgr")) compositor_ = std::make_unique<Child>(std::vector<std::string>{"xcompmgr"}, env_, false);
    env_["NO_AT_BRIDGE"] = "1";
    env_["ASAN_OPTIONS"] = "detect_leaks=0";
    // JavaScriptCore (built without the sanitizers) releases its objects
    // through the standard library's shared_ptr code, which the program's
    // instrumented copy then judges by a type it cannot see.
    std::ofstream(home_.path() + "/ubsan.supp") << "vptr_check:*\n";
    env_["UBSAN_OPTIONS"] = "print_stacktrace=1:suppressions=" + home_.path() + "/ubsan.supp";
    env_["TAVRENLOK_TRACE_EVENTS"] = "1";
    env_["TAVRENLOK_API_BASE"] = "http://127.0.0.1:9/api";
    std::this_thread::sleep_for(500ms);  // let the window manager take the screen
  }

  std::unique_ptr<Child> start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), TAVRENLOK_APP_PATH);
    return std::make_unique<Child>(args, env_);
  }

  std::string tool(const std::string& command) { return run_tool(command, env_); }

  // The X window of a label (GTK puts the label in WM_WINDOW_ROLE); a
  // window that was never shown has none yet.
  std::string window_of(const std::string& label) {
    std::istringstream ids(tool("xdotool search --name '^Tavrenlok$'"));
    std::string id;
    while (ids >> id) {
      if (tool("xprop -id " + id + " WM_WINDOW_ROLE").find("\"" + label + "\"") != std::string::npos) return id;
    }
    return "";
  }
  bool viewable(const std::string& label) {
    std::string id = window_of(label);
    return !id.empty() && tool("xwininfo -id " + id).find("IsViewable") != std::string::npos;
  }
  // Polls the window's map state until it is `shown` (no fixed delay).
  bool becomes(const std::string& label, bool shown, std::chrono::seconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (viewable(label) == shown) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  void screenshot(const std::string& name) {
    if (!have("import")) return;
    tool("import -window root '" + std::string(TAVRENLOK_SCREENSHOT_DIR) + "/" + name + ".png'");
  }

  testing::TempDir home_;
  Env env_;
  std::unique_ptr<Child> xvfb_, bus_, keyring_, wm_, compositor_;
  std::unique_ptr<FakeWatcher> watcher_;
};

TEST_F(DesktopTest, PanelsShortcutEscapeTrayLinksCloseAndQuit) {
  watcher_ = std::make_unique<FakeWatcher>(env_["DBUS_SESSION_BUS_ADDRESS"]);
  ASSERT_TRUE(watcher_->ok());
  auto program = start();
  bool ready = false;
  for (int i = 0; i < 600 && !ready; ++i) {
    std::this_thread::sleep_for(100ms);
    ready = program->wait_line("{\"ready\":true}", 0, 0s);
    ASSERT_TRUE(program->running()) << program->transcript();
  }
  ASSERT_TRUE(ready) << program->transcript();
  EXPECT_TRUE(program->wait_line("{\"tray\":\"indicator\"}")) << program->transcript();

  const std::string main = "main", launcher = "launcher", menubar = "menubar";
  ASSERT_TRUE(becomes(main, true));
  EXPECT_FALSE(viewable(launcher));

  // The shortcut shows the launcher as a floating panel ...
  // The first key from xdotool's keyboard (XTEST) makes the server switch
  // the source of the core keyboard, and the keymap change that comes with
  // it has the program's key binder drop its grab and take it again: a
  // shortcut pressed in that gap goes to the focused window instead. A real
  // desktop's keyboard is in use long before; here one key goes first and
  // the program is given a moment to take its grab again.
  tool("xdotool key Shift_L");
  std::this_thread::sleep_for(2s);
  tool("xdotool key ctrl+period");
  ASSERT_TRUE(becomes(launcher, true)) << program->transcript();
  std::string state = tool("xprop -id " + window_of(launcher) + " _NET_WM_STATE _NET_WM_DESKTOP");
  for (const char* hint : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(state.find(hint), std::string::npos) << hint << "\n" << state;
  EXPECT_NE(state.find("4294967295"), std::string::npos) << state;  // every workspace
  screenshot("desktop-launcher");
  // ... and hides it again; Escape hides it too.
  tool("xdotool key ctrl+period");
  ASSERT_TRUE(becomes(launcher, false));
  tool("xdotool key ctrl+period");
  ASSERT_TRUE(becomes(launcher, true));
  tool("xdotool windowfocus --sync " + window_of(launcher) + " key Escape");
  ASSERT_TRUE(becomes(launcher, false));

  // The tray item's activation toggles the menu-bar panel.
  ASSERT_TRUE(watcher_->item()) << "no status-bar item registered";
  ASSERT_TRUE(watcher_->activate());
  ASSERT_TRUE(becomes(menubar, true));
  screenshot("desktop-menubar");
  ASSERT_TRUE(watcher_->activate());
  ASSERT_TRUE(becomes(menubar, false));

  // A second start hands its preview link to the running program and ends.
  size_t before = program->line_count();
  auto second = start({"tavrenlok://all?preview=abc123"});
  EXPECT_EQ(second->wait(), 0);
  EXPECT_TRUE(program->wait_line("\"preview-deep-link-pending\"", before)) << program->transcript();

  // Closing "main" hides everything; the program lives on.
  tool("xdotool windowactivate --sync " + window_of(main) + " key --clearmodifiers alt+F4");
  ASSERT_TRUE(becomes(main, false)) << program->transcript();
  EXPECT_TRUE(program->running());

  // A start without links brings "main" back; "Quit Completely" ends it.
  auto reopen = start();
  EXPECT_EQ(reopen->wait(), 0);
  ASSERT_TRUE(becomes(main, true));
  tool("xdotool windowactivate --sync " + window_of(main) + " key --clearmodifiers ctrl+alt+q");
  EXPECT_EQ(program->wait(), 0) << program->transcript();
}

TEST_F(DesktopTest, SignalsEndTheProgramWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    auto program = start();
    ASSERT_TRUE(program->wait_line("{\"ready\":true}")) << program->transcript();
    ::kill(program->pid(), sig);
    EXPECT_EQ(program->wait(), 0);
  }
}

TEST(DesktopEntry, DeclaresTheLinkSchemeAndTakesTheLinkArgument) {
  std::ifstream in(TAVRENLOK_DESKTOP_FILE);
  ASSERT_TRUE(in) << TAVRENLOK_DESKTOP_FILE;
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/tavrenlok;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + std::string(TAVRENLOK_APP_PATH) + "\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
}

}  // namespace
}  // namespace tavrenlok
