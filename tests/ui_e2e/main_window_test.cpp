// The main window end to end in the real program: sign in by e-mail code
// with a second factor against the fake service, see the library it
// downloads, filter by a tag and a type, open a preview, create a note,
// edit it, undo and redo, trash and restore a bookmark, sign out.
// Screenshots of each screen go to the build folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ui_e2e/ui_session.h"

namespace tavrenlok::testing {
namespace {

using json::Json;
using std::chrono::seconds;

#define SKIP_WITHOUT_DRIVER(session) \
  if (!(session).skip_reason().empty()) GTEST_SKIP() << (session).skip_reason()

constexpr int kBookmarks = 300;

// Two nested collections, two tags and a few hundred bookmarks: enough
// rows that the list has to be virtualised.
Json seed_library() {
  Json collections = Json::array({
      {{"_id", "c-work"}, {"name", "Work"}, {"createdAt", "2024-01-01T00:00:00Z"}},
      {{"_id", "c-rust"}, {"name", "Rust"}, {"parent", "c-work"}, {"createdAt", "2024-01-02T00:00:00Z"}},
  });
  Json tags = Json::array({
      {{"_id", "t-rust"}, {"name", "rust"}, {"createdAt", "2024-01-01T00:00:00Z"}},
      {{"_id", "t-cook"}, {"name", "cooking"}, {"createdAt", "2024-01-01T00:00:00Z"}},
  });
  Json bookmarks = Json::array();
  for (int i = 0; i < kBookmarks; ++i) {
    const bool rust = i % 3 == 0;
    const bool video = i % 2 == 0;
    bookmarks.push_back({{"_id", fmt::format("b{:03}", i)},
                         {"title", fmt::format("{} {} number {}", rust ? "Rust" : "Soup", video ? "talk" : "article", i)},
                         {"url", fmt::format("https://example.org/{}", i)},
                         {"domain", "example.org"},
                         {"type", video ? "video" : "article"},
                         {"objectType", "bookmark"},
                         {"parent", rust ? "c-rust" : "c-work"},
                         {"tags", Json::array({rust ? "t-rust" : "t-cook"})},
                         {"createdAt", fmt::format("2024-03-{:02}T{:02}:{:02}:00Z", 1 + i % 28, i % 24, i % 60)},
                         {"updatedAt", "2024-03-01T00:00:00Z"},
                         {"isDeleted", false},
                         {"isArchived", false}});
  }
  return Json::array({
      {{"kind", "create"}, {"object", "collections"}, {"records", collections}},
      {{"kind", "create"}, {"object", "tags"}, {"records", tags}},
      {{"kind", "create"}, {"object", "bookmarks"}, {"records", bookmarks}},
  });
}

class MainWindow {
 public:
  explicit MainWindow(UiSession& s) : s_(s) {}

  WebDriver& d() { return s_.driver(); }

  std::string element(const std::string& css) {
    auto e = d().find(css);
    if (!e) throw std::runtime_error("no element " + css);
    return *e;
  }
  void click(const std::string& css) { d().click(element(css)); }
  void type(const std::string& css, const std::string& text) { d().send_keys(element(css), text); }
  // Replaces a field's text (select all, then type).
  void retype(const std::string& css, const std::string& text) {
    std::string e = element(css);
    d().execute("document.querySelector(arguments[0]).select();", Json::array({css}));
    d().send_keys(e, text);
  }
  // Chooses an option of a select by its value, as a user's pick does.
  void choose(const std::string& css, const std::string& value) {
    d().execute(R"JS(
      const s = document.querySelector(arguments[0]);
      s.value = arguments[1];
      s.dispatchEvent(new Event("change", { bubbles: true }));
    )JS",
                Json::array({css, value}));
  }
  Json wait(const std::string& script, seconds limit = seconds(20)) {
    return d().wait_for(script, limit);
  }
  bool wait_route(const std::string& prefix, seconds limit = seconds(20)) {
    return wait(fmt::format("return location.hash.startsWith('#{}');", prefix), limit) == true;
  }
  std::string route() { return d().execute("return location.hash.slice(1);").get<std::string>(); }
  std::string text_of(const std::string& css) {
    Json v = d().execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                         Json::array({css}));
    return v.is_string() ? v.get<std::string>() : std::string();
  }
  int count(const std::string& css) {
    return d().execute("return document.querySelectorAll(arguments[0]).length;", Json::array({css})).get<int>();
  }
  // Real key presses through the W3C actions API (a modifier and a key).
  void keys(const std::vector<std::string>& down) {
    Json actions = Json::array();
    for (const auto& k : down) actions.push_back({{"type", "keyDown"}, {"value", k}});
    for (auto it = down.rbegin(); it != down.rend(); ++it) actions.push_back({{"type", "keyUp"}, {"value", *it}});
    d().command("POST", "/actions", {{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}});
    d().command("DELETE", "/actions");
  }
  // The preview's title once it shows `expected`.
  bool preview_title_is(const std::string& expected) {
    return wait(fmt::format("const t = document.querySelector('#preview-title'); return !!t && t.textContent === {};",
                            Json(expected).dump())) == true;
  }

 private:
  UiSession& s_;
};

constexpr const char* kShift = "\xEE\x80\x88";

TEST(MainWindowEndToEnd, SignInLibraryChangesAndSignOut) {
  UiSession s;
  SKIP_WITHOUT_DRIVER(s);
  {
    auto& m = s.cloud().model();
    std::lock_guard lk(m.mutex);
    m.users["ann@example.org"].totp_code = "654321";
  }
  fake_cloud::append_packet(s.cloud(), seed_library());

  s.use("main");
  MainWindow w(s);

  // Without a session the library sends the window to the sign-in page.
  ASSERT_TRUE(w.wait_route("/login")) << w.route();
  w.wait("return !!document.querySelector('#login-email');");
  s.screenshot("main-login");

  w.type("#login-email", "ann@example.org");
  w.click("#login-send-code");
  ASSERT_EQ(w.wait("return !!document.querySelector('#login-code');"), true);
  // A wrong code: the service's text, and the code field keeps what was typed.
  w.type("#login-code", "000000");
  w.click("#login-verify");
  ASSERT_EQ(w.wait("return !!document.querySelector('#signin-error');"), true);
  EXPECT_EQ(w.text_of("#signin-error"), "Invalid verification code");
  s.screenshot("main-login-error");
  w.retype("#login-code", "123456");
  w.click("#login-verify");

  ASSERT_TRUE(w.wait_route("/2fa-verify")) << w.route();
  w.wait("return !!document.querySelector('#twofactor-code');");
  s.screenshot("main-2fa");
  w.type("#twofactor-code", "654321");
  w.click("#twofactor-submit");

  // Signed in: the library downloads and lists the service's records.
  ASSERT_TRUE(w.wait_route("/all", seconds(30))) << w.route();
  ASSERT_EQ(w.wait(fmt::format("return document.querySelector('#list-total')?.textContent === '{} items';", kBookmarks),
                   seconds(60)),
            true)
      << w.text_of("#list-total");
  w.wait("return document.querySelectorAll('.row[data-id]').length > 0;");
  // Only the rows in sight are in the page.
  EXPECT_LT(w.count(".vrow"), 60);
  EXPECT_NE(w.text_of("#side-tags"), "");
  EXPECT_NE(w.text_of("#side-collections").find("Rust"), std::string::npos);
  EXPECT_NE(w.text_of("#account-button").find("Ann"), std::string::npos);
  s.screenshot("main-library");

  // Scrolling far down loads the pages there, still only what is visible.
  w.d().execute("document.querySelector('.vlist').scrollTop = 250 * 56;");
  ASSERT_EQ(w.wait("return !!document.querySelector('.vrow[data-index=\"255\"] .row[data-id]');"), true);
  EXPECT_LT(w.count(".vrow"), 60);

  // Filter by a tag (the sidebar) and a type (the filter bar).
  w.click("#side-tags a[href='#/tag/t-rust']");
  ASSERT_TRUE(w.wait_route("/tag/t-rust"));
  ASSERT_EQ(w.wait("return document.querySelector('#list-total')?.textContent === '100 items';"), true)
      << w.text_of("#list-total");
  w.choose("#filter-type", "video");
  ASSERT_EQ(w.wait("return document.querySelector('#list-total')?.textContent === '50 items';"), true)
      << w.text_of("#list-total");
  EXPECT_EQ(w.d().execute(R"JS(
    return [...document.querySelectorAll('.row-title')].every((t) => t.textContent.startsWith('Rust talk'));
  )JS"),
            true);
  s.screenshot("main-filtered");

  // A preview of one item.
  w.click(".row[data-id]");
  ASSERT_EQ(w.wait("return !!document.querySelector('#preview-title');"), true);
  EXPECT_NE(w.text_of("#preview-title").find("Rust talk"), std::string::npos);
  s.screenshot("main-preview");

  // A new note, then an edit, undone and redone.
  w.click("#side-all");
  ASSERT_TRUE(w.wait_route("/all"));
  w.click("#new-note");
  ASSERT_EQ(w.wait("return !!document.querySelector('#editor-title');"), true);
  w.type("#editor-title", "Groceries");
  w.type("#editor-note", "Milk and bread");
  s.screenshot("main-new-note");
  w.click("#editor-save");
  ASSERT_TRUE(w.preview_title_is("Groceries"));
  ASSERT_EQ(w.wait(fmt::format("return document.querySelector('#list-total')?.textContent === '{} items';", kBookmarks + 1)),
            true);
  w.click("#action-edit");
  ASSERT_EQ(w.wait("return !!document.querySelector('#editor-title');"), true);
  w.retype("#editor-title", "Groceries for Sunday");
  w.click("#editor-save");
  ASSERT_TRUE(w.preview_title_is("Groceries for Sunday"));
  w.click("#preview-title");
  w.keys({kKeyControl, "z"});
  ASSERT_TRUE(w.preview_title_is("Groceries"));
  w.keys({kKeyControl, kShift, "z"});
  ASSERT_TRUE(w.preview_title_is("Groceries for Sunday"));
  s.screenshot("main-note-edited");

  // Trash a bookmark, find it in the trash, restore it.
  w.click("#side-kind-bookmark");
  ASSERT_TRUE(w.wait_route("/bookmark"));
  ASSERT_EQ(w.wait("return !!document.querySelector('.row[data-id]');"), true);
  const std::string first =
      w.d().execute("return document.querySelector('.row[data-id]').dataset.id;").get<std::string>();
  w.click(fmt::format(".row[data-id='{}']", first));
  ASSERT_EQ(w.wait("return !!document.querySelector('#action-trash');"), true);
  w.click("#action-trash");
  ASSERT_EQ(w.wait("return !!document.querySelector('#action-restore');"), true);
  w.click("#side-trash");
  ASSERT_TRUE(w.wait_route("/trash"));
  ASSERT_EQ(w.wait(fmt::format("return !!document.querySelector(\".row[data-id='{}']\");", first)), true);
  EXPECT_EQ(w.text_of("#list-total"), "1 item");
  s.screenshot("main-trash");
  w.click(fmt::format(".row[data-id='{}']", first));
  ASSERT_EQ(w.wait("return !!document.querySelector('#action-restore');"), true);
  w.click("#action-restore");
  ASSERT_EQ(w.wait("return !!document.querySelector('#list-empty');"), true);

  // The account menu shows the sync state; signing out returns to /login.
  w.click("#account-button");
  ASSERT_EQ(w.wait("return !!document.querySelector('#account-menu');"), true);
  s.screenshot("main-account-menu");
  w.click("#menu-sign-out");
  ASSERT_TRUE(w.wait_route("/login"));
  ASSERT_EQ(w.wait("return !!document.querySelector('#login-email');"), true);
  EXPECT_EQ(w.count(".row"), 0);
  EXPECT_EQ(w.count(".sidebar"), 0);
  // The session is gone from the host too.
  Json user = s.invoke("get_current_user");
  ASSERT_TRUE(user.contains("err")) << user.dump();
  EXPECT_NE(user["err"].get<std::string>().find("AUTH_REQUIRED"), std::string::npos);
  s.screenshot("main-signed-out");
}

}  // namespace
}  // namespace tavrenlok::testing
