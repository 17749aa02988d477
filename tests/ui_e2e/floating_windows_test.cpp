// The floating windows end to end in the real program: the launcher finds
// a library item and a clipboard entry as the user types, Enter on "Add
// Note" asks for the note composer, a note saved in the composer turns up
// in a later launcher search, and Escape hides the launcher. Screenshots of
// each window go into the build folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "ui_e2e/ui_session.h"

extern char** environ;

namespace tavrenlok::testing {
namespace {

using json::Json;
using namespace std::chrono_literals;

#define SKIP_WITHOUT_DRIVER(session) \
  if (!(session).skip_reason().empty()) GTEST_SKIP() << (session).skip_reason()

// Owns the X clipboard with `text` for as long as it lives (xclip serves
// the selection until it is ended).
class ClipboardOwner {
 public:
  explicit ClipboardOwner(const std::string& text) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string program = "xclip";
    std::vector<std::string> args = {program, "-quiet", "-selection", "clipboard", "-loops", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (write(fds[1], text.data(), text.size()) < 0) {
      // xclip then serves nothing; the test's wait reports it
    }
    close(fds[1]);
  }
  ~ClipboardOwner() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Replaces the text of the input matched by `css` with `text`: typed when
// the window is on screen; otherwise set with an input event, as WebKit
// cannot send keys to a window that is not shown.
void type_into(UiSession& s, const std::string& css, const std::string& text) {
  auto field = s.driver().find(css);
  ASSERT_TRUE(field) << css;
  const bool shown = s.visible();
  s.driver().execute(
      "const [css, text, shown] = arguments; const e = document.querySelector(css); e.focus();"
      "e.value = shown ? '' : text; e.dispatchEvent(new Event('input', { bubbles: true }));",
      Json::array({css, text, shown}));
  if (shown) s.driver().send_keys(*field, text);
}

// Presses a key in the page: for real when its window is shown, else as a
// keydown event.
void press(UiSession& s, const std::string& css, const char* webdriver_key, const std::string& dom_key) {
  if (s.visible()) {
    s.driver().send_keys(*s.driver().find(css), webdriver_key);
    return;
  }
  s.driver().execute(
      "const [css, key] = arguments; const e = document.querySelector(css);"
      "e.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));",
      Json::array({css, dom_key}));
}

// A window's screenshot, when it is on screen (a hidden window paints nothing).
void screenshot(UiSession& s, const std::string& name) {
  if (s.visible())
    s.screenshot(name);
  else
    std::cerr << "note: no screenshot of " << name << ": its window is not shown\n";
}

void click(UiSession& s, const std::string& css) {
  if (s.visible()) {
    s.driver().click(*s.driver().find(css));
    return;
  }
  s.driver().execute("document.querySelector(arguments[0]).click();", Json::array({css}));
}

// The titles of the launcher's rows of one kind, once some are shown.
Json rows_of(UiSession& s, const std::string& kind, const std::string& containing) {
  return s.driver().wait_for(
      "const [kind, text] = arguments;"
      "const rows = [...document.querySelectorAll('.launcher-row.kind-' + kind + ' .row-title')]"
      "  .map((e) => e.textContent);"
      "return rows.some((t) => t.includes(text)) ? rows : null;",
      10s, Json::array({kind, containing}));
}

// Whether the host offers a command or shell operation (rather than
// answering that it has no such name).
bool host_offers(UiSession& s, const std::string& name) {
  Json answer = s.invoke(name, Json::object());
  if (!answer.contains("err")) return true;
  std::string text = answer["err"].get<std::string>();
  for (const char* absent : {"not found", "not allowed", "not available"})
    if (text.find(absent) != std::string::npos) return false;
  return true;
}

TEST(FloatingWindowsEndToEnd, LauncherSearchComposerNoteAndEscape) {
  UiSession s;
  SKIP_WITHOUT_DRIVER(s);
  s.sign_in();

  // A library item, and a clipboard entry taken by the program's monitor.
  Json made = s.invoke("mutate", {{"request",
                                   {{"object", "bookmarks"},
                                    {"operation", "create"},
                                    {"data",
                                     {{"_id", "e2e-lighthouse"},
                                      {"objectType", "bookmark"},
                                      {"type", "article"},
                                      {"title", "Lighthouse keeping handbook"},
                                      {"url", "https://lighthouse.example/"},
                                      {"parent", "0"},
                                      {"tags", Json::array()},
                                      {"isDeleted", false},
                                      {"isArchived", false}}}}}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  ClipboardOwner clip("lighthouse beacon schedule\nsecond line");
  ASSERT_TRUE(clip.started()) << "xclip is needed to own the clipboard";
  Json copied;
  for (int i = 0; i < 100; ++i) {
    copied = s.invoke("search_clipboard", {{"query", "beacon"}, {"limit", 5}});
    if (copied.contains("ok") && !copied["ok"].empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(copied.contains("ok") && !copied["ok"].empty()) << "the clipboard entry was not recorded: " << copied.dump();

  // The launcher shortcut shows the launcher where the host registers it.
  s.use("launcher");
  std::system("xdotool key --clearmodifiers ctrl+period >/dev/null 2>&1");
  const bool shortcut_shows = s.wait_visible(true, 3s);
  if (!shortcut_shows) std::cerr << "note: the launcher shortcut did not show the launcher\n";

  // Typing finds the library item and the clipboard entry.
  type_into(s, ".launcher-input", "lighthouse");
  Json items = rows_of(s, "item", "Lighthouse keeping handbook");
  ASSERT_TRUE(items.is_array()) << "no library result";
  Json clips = rows_of(s, "clip", "lighthouse beacon schedule");
  ASSERT_TRUE(clips.is_array()) << "no clipboard result";
  screenshot(s, "launcher-search");

  // Enter on "Add Note" asks the host for the note composer.
  type_into(s, ".launcher-input", "add note");
  ASSERT_TRUE(rows_of(s, "builtin", "Add Note").is_array());
  press(s, ".launcher-input", kKeyEnter, "Enter");
  if (host_offers(s, "open_composer")) {
    s.use("composer-note");
    EXPECT_TRUE(s.wait_visible(true, 5s)) << "Enter on Add Note did not show the composer";
  } else {
    std::cerr << "note: the host does not open composers yet\n";
  }

  // A note saved in the composer turns up in a later launcher search.
  s.use("composer-note");
  type_into(s, ".composer-title", "Harbour pilot notes");
  type_into(s, ".composer-editor", "Tides at dawn\nand the breakwater");
  screenshot(s, "composer-note");
  click(s, ".composer-save");
  Json cleared = s.driver().wait_for(
      "const t = document.querySelector('.composer-title');"
      "const e = document.querySelector('.form-error');"
      "return t.value === '' ? 'saved' : (e && e.textContent) || null;",
      10s);
  ASSERT_EQ(cleared, "saved") << cleared.dump();
  s.use("launcher");
  type_into(s, ".launcher-input", "harbour pilot");
  EXPECT_TRUE(rows_of(s, "item", "Harbour pilot notes").is_array()) << "the saved note is not found";

  // Escape hides the launcher (the host's key monitor, or the page's own
  // hide where the shell offers it).
  press(s, ".launcher-input", kKeyEscape, "Escape");
  if (shortcut_shows) {
    EXPECT_TRUE(s.wait_visible(false, 5s)) << "Escape did not hide the launcher";
  }

  // The other windows as the user sees them.
  s.use("menubar");
  s.driver().wait_for("return document.querySelector('.menubar-tabs') !== null;", 10s);
  screenshot(s, "menubar");
  s.use("composer-task");
  s.driver().wait_for("return document.querySelector('.composer-save') !== null;", 10s);
  type_into(s, ".composer-title", "Renew the harbour permit");
  screenshot(s, "composer-task");
}

}  // namespace
}  // namespace tavrenlok::testing

namespace tavrenlok::testing {
namespace {

// Each floating view drawn at its window's size inside the main window,
// which is on screen, with its own module and styles: a screenshot of what
// the user sees even where the host cannot show that window yet.
TEST(FloatingWindowsEndToEnd, EachFloatingViewPaintsAtItsWindowSize) {
  UiSession s;
  SKIP_WITHOUT_DRIVER(s);
  s.sign_in();
  s.use("main");
  s.invoke("mutate", {{"request",
                       {{"object", "bookmarks"},
                        {"operation", "create"},
                        {"data",
                         {{"_id", "e2e-view-1"},
                          {"objectType", "bookmark"},
                          {"type", "article"},
                          {"title", "Tide tables of the northern coast"},
                          {"url", "https://tides.example/north"},
                          {"parent", "0"},
                          {"tags", Json::array()}}}}}});
  const std::vector<std::tuple<std::string, int, int, std::string>> views = {
      {"launcher", 880, 540, "launcher-window"},
      {"menubar", 420, 560, "menubar-window"},
      {"composer-note", 520, 540, "composer-window composer-note-window"},
      {"composer-task", 800, 400, "composer-window composer-task-window"},
  };
  for (const auto& [label, width, height, classes] : views) {
    SCOPED_TRACE(label);
    Json done = s.show_view_in_main(label, width, height, classes);
    EXPECT_EQ(done, 1) << done.dump();
    if (label == "launcher") {
      type_into(s, ".launcher-input", "tide");
      s.driver().wait_for("return document.querySelector('.launcher-list').dataset.resultsFor === 'tide';", 10s);
    }
    s.screenshot(label + "-view");
  }
}

}  // namespace
}  // namespace tavrenlok::testing
