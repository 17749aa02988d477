// The clipboard monitor and copy_clipboard_item on a real X display (Xvfb
// in CI): texts copied by other programs (xclip, and a small clipboard
// owner started from this same executable) are recorded, a copy marked
// secret by its owner is not, and copying an entry back hands it to other
// programs. Skipped when no X display can be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_state/local_database.h"
#include "clipboard/clipboard_commands.h"
#include "clipboard/clipboard_monitor.h"
#include "common/files.h"
#include "common/json.h"
#include "platform/gtk/gtk_text_clipboard.h"
#include "platform/gtk/main_thread.h"
#include "platform/memory/memory_platform.h"

extern char** environ;

namespace {

// The owner mode of this executable: offers one text on the clipboard,
// with or without the password managers' secret mark, and reports each
// request it serves on standard output.
constexpr const char* kOwnerEnv = "TAVRENLOK_TEST_CLIPBOARD_OWNER";  // "plain:TEXT" or "secret:TEXT"
constexpr const char* kSecretHint = "x-kde-passwordManagerHint";

struct Owner {
  std::string text;
  bool secret;
};

void owner_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
  auto* o = static_cast<Owner*>(p);
  if (info == 1) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>("secret"), 6);
    std::printf("served hint\n");
  } else {
    gtk_selection_data_set_text(data, o->text.c_str(), static_cast<gint>(o->text.size()));
    std::printf("served text\n");
  }
  std::fflush(stdout);
}

void owner_clear(GtkClipboard*, gpointer) { gtk_main_quit(); }

int run_owner(const char* spec) {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  std::string s(spec);
  auto colon = s.find(':');
  static Owner owner{s.substr(colon + 1), s.substr(0, colon) == "secret"};
  std::vector<GtkTargetEntry> targets = {
      {const_cast<gchar*>("UTF8_STRING"), 0, 0},
      {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
  };
  if (owner.secret) targets.push_back({const_cast<gchar*>(kSecretHint), 0, 1});
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(cb, targets.data(), static_cast<guint>(targets.size()),
                                   owner_get, owner_clear, &owner))
    return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();  // until another program takes the clipboard, or SIGTERM
  return 0;
}

}  // namespace

namespace tavrenlok::clipboard {
namespace {

using namespace std::chrono_literals;

// A child process with its standard input and output on pipes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // xclip lives on in the background while it owns the clipboard: it must
    // not hold the test runner's output open.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait();
    }
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }
  void write_input(const std::string& s) { (void)!::write(in_, s.data(), s.size()); }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // What the child printed so far.
  const std::string& output() {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) out_text_.append(buf, static_cast<size_t>(n));
    return out_text_;
  }
  bool exited() {
    if (pid_ <= 0) return true;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }
  void wait() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string out_text_;
};

class X11ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ok_ = gtk_init_check(nullptr, nullptr); }

  void SetUp() override {
    if (!display_ok_) GTEST_SKIP() << "no X display";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("tav-x11-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(files::ensure_private_directory(dir_.string()));
    path_ = (dir_ / "history.sqlite3").string();
    auto conn = open_local_database(path_);
    ASSERT_TRUE(conn && apply_local_schema(*conn));
    db_ = std::make_unique<LocalDatabase>(path_, std::move(*conn));

    main_ = std::make_unique<platform::gtk::MainThread>();
    clipboard_ = std::make_unique<platform::gtk::GtkTextClipboard>(*main_);
    windows_.set_event_sink([this](const platform::memory::EmittedEvent& e) {
      std::lock_guard lk(mu_);
      recorded_.push_back(json::parse(e.payload)->at("content").get<std::string>());
    });
    platform::Platform app;
    app.windows = &windows_;
    app.clipboard = clipboard_.get();
    auto monitor = start_clipboard_monitor(app, path_, flag_);
    ASSERT_TRUE(monitor);
    monitor_ = *monitor;
  }

  void TearDown() override {
    // Taking the clipboard ends an xclip still serving it.
    if (clipboard_) {
      EXPECT_TRUE(clipboard_->write_text("").has_value());
    }
    if (monitor_) {
      // The monitor may be waiting for the main thread: keep serving it
      // until the thread has ended, then let it go.
      monitor_->stop();
      pump_until([&] { return monitor_->finished(); });
      monitor_.reset();
    }
    clipboard_.reset();
    main_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs the GTK main loop on this thread until `done`, or the hang guard.
  // The guard is wider than GTK's own 30 s wait for an owner that exits
  // without answering (a text replaced while the monitor was reading it).
  static bool pump_until(const std::function<bool()>& done, std::chrono::seconds guard = 120s) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (!done()) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  bool was_recorded(const std::string& text) {
    std::lock_guard lk(mu_);
    return std::find(recorded_.begin(), recorded_.end(), text) != recorded_.end();
  }

  // Copies `text` with xclip and waits until the monitor recorded it;
  // answers the time it took.
  std::chrono::milliseconds xclip_copy(const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    Child xclip({"xclip", "-selection", "clipboard", "-i"});
    EXPECT_TRUE(xclip.started());
    xclip.write_input(text);
    xclip.close_input();
    xclip.wait();  // xclip keeps serving from a process of its own
    EXPECT_TRUE(pump_until([&] { return was_recorded(text); })) << text;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  std::vector<std::string> search(const std::string& query) {
    auto r = search_clipboard(*db_, query, 50);
    EXPECT_TRUE(r) << r.error().text();
    std::vector<std::string> out;
    if (!r) return out;
    json::Json list = *json::parse(r->text);
    for (const auto& item : list) out.push_back(item.at("content"));
    return out;
  }

  int64_t id_of(const std::string& text) {
    auto r = search_clipboard(*db_, "", 200);
    json::Json list = *json::parse(r->text);
    for (const auto& item : list)
      if (item.at("content") == text) return item.at("id");
    return -1;
  }

  static inline bool display_ok_ = false;
  std::filesystem::path dir_;
  std::string path_;
  std::unique_ptr<LocalDatabase> db_;
  std::unique_ptr<platform::gtk::MainThread> main_;
  std::unique_ptr<platform::gtk::GtkTextClipboard> clipboard_;
  platform::memory::MemoryWindowShell windows_;
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<ClipboardMonitor> monitor_;
  std::mutex mu_;
  std::vector<std::string> recorded_;
};

TEST_F(X11ClipboardTest, CopiedTextIsRecordedAndCopiedBack) {
  const std::string first = "x11 first copy " + std::to_string(::getpid());
  const std::string second = "x11 second copy " + std::to_string(::getpid());
  auto took = xclip_copy(first);
  RecordProperty("first_copy_recorded_ms", static_cast<int>(took.count()));
  xclip_copy(second);
  EXPECT_EQ(search("x11 first"), std::vector<std::string>{first});

  // copy_clipboard_item runs on the command thread; the clipboard write
  // hops to the GTK main thread, which this thread serves meanwhile.
  auto copied = std::async(std::launch::async,
                           [&] { return copy_clipboard_item(*db_, clipboard_.get(), id_of(first)); });
  ASSERT_TRUE(pump_until([&] { return copied.wait_for(0s) == std::future_status::ready; }));
  auto r = copied.get();
  ASSERT_TRUE(r) << r.error().text();

  // Another program now reads the entry from the clipboard (we own it and
  // answer from the main loop).
  Child reader({"xclip", "-selection", "clipboard", "-o"});
  ASSERT_TRUE(reader.started());
  ASSERT_TRUE(pump_until([&] { return reader.exited(); }));
  EXPECT_EQ(reader.output(), first);
}

TEST_F(X11ClipboardTest, ACopyMarkedSecretIsNotRecorded) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string plain = "owner plain " + std::to_string(::getpid());
  const std::string secret = "owner secret " + std::to_string(::getpid());
  {
    // The same owner without the mark is recorded.
    Child owner({exe}, {std::string(kOwnerEnv) + "=plain:" + plain});
    ASSERT_TRUE(pump_until([&] { return owner.output().find("ready") != std::string::npos; }));
    ASSERT_TRUE(pump_until([&] { return was_recorded(plain); })) << owner.output();
  }
  {
    Child owner({exe}, {std::string(kOwnerEnv) + "=secret:" + secret});
    // The monitor read the mark and then the text while the secret was on
    // the clipboard: that poll has made its decision.
    ASSERT_TRUE(pump_until([&] {
      const std::string& out = owner.output();
      auto hint = out.find("served hint");
      return hint != std::string::npos && out.find("served text", hint) != std::string::npos;
    })) << owner.output();
    // A plain copy after it is recorded; the secret never was.
    xclip_copy("after the secret " + std::to_string(::getpid()));
  }
  EXPECT_FALSE(was_recorded(secret));
  EXPECT_TRUE(search("owner secret").empty());
}

}  // namespace
}  // namespace tavrenlok::clipboard

int main(int argc, char** argv) {
  // The X11 clipboard, without the accessibility bus.
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (const char* spec = std::getenv(kOwnerEnv)) return run_owner(spec);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
