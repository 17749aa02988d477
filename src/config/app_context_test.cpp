// Tests of the compiled-in context: the window table, the policy text and
// the identity, deep-link and updater values.
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "common/ids.h"

namespace tavrenlok::config {
namespace {

// Returns an empty string when decoding fails, so the size assertions below fail cleanly instead
// of reading an error value.
std::string base64_decode(std::string_view text) {
  Result<std::string> bytes = ids::base64_decode(text);
  return bytes ? *bytes : std::string();
}

TEST(WindowDefinitions, MatchTheTableInOrder) {
  struct Row {
    const char* label;
    const char* title;
    LogicalSize size;
    std::optional<LogicalSize> min;
    // The last nine values of each expected row, in the order they are listed here.
    bool centered, resizable, transparent, visible, decorations, on_top, all_workspaces, skip_taskbar, shadow;
  };
  // Rows in creation order; labels are compared exactly, so this table fixes both the set and the
  // order of the five windows.
  const Row expected[] = {
      {"main", "Tavrenlok", {1040, 700}, LogicalSize{760, 520}, true, true, false, true, true, false, false, false, true},
      {"launcher", "Tavrenlok", {880, 540}, std::nullopt, true, false, true, false, false, true, true, true, false},
      {"menubar", "Tavrenlok", {420, 560}, std::nullopt, false, false, true, false, false, true, true, true, false},
      {"composer-note", "New Note", {520, 540}, LogicalSize{360, 300}, true, true, true, false, false, true, true, false, false},
      {"composer-task", "New Task", {800, 400}, LogicalSize{520, 360}, true, true, true, false, false, true, true, false, false},
  };
  AppContext ctx = generate_app_context();
  ASSERT_EQ(ctx.windows.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Row& e = expected[i];
    const WindowDefinition& w = ctx.windows[i];
    // Tags any failure inside the loop with the window's label.
    SCOPED_TRACE(e.label);
    EXPECT_EQ(w.label, e.label);
    EXPECT_EQ(w.title, e.title);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.size, e.size);
    EXPECT_EQ(w.min_size, e.min);
    EXPECT_EQ(w.centered, e.centered);
    EXPECT_EQ(w.resizable, e.resizable);
    EXPECT_EQ(w.transparent, e.transparent);
    EXPECT_EQ(w.visible, e.visible);
    EXPECT_EQ(w.decorations, e.decorations);
    EXPECT_EQ(w.always_on_top, e.on_top);
    EXPECT_EQ(w.visible_on_all_workspaces, e.all_workspaces);
    EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
    EXPECT_EQ(w.shadow, e.shadow);
    // Settings common to all five.
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_bottom);
    EXPECT_TRUE(w.focus_on_create && w.focusable && w.drag_drop_enabled);
    EXPECT_FALSE(w.title_hidden || w.accept_first_mouse || w.content_protected);
    EXPECT_TRUE(w.web_view.javascript_enabled && w.web_view.link_previews && w.web_view.autofill);
    EXPECT_FALSE(w.web_view.zoom_hotkeys || w.web_view.browser_extensions || w.web_view.incognito);
    // None of the three optional web-view settings may be set, so each window's web view keeps its
    // own defaults.
    EXPECT_FALSE(w.web_view.user_agent || w.web_view.proxy_url || w.web_view.data_directory);
  }
  // Lookup is by exact label: "menubar" resolves, while "Main" differs in case from "main" and
  // finds nothing.
  ASSERT_NE(ctx.find_window("menubar"), nullptr);
  EXPECT_EQ(ctx.find_window("menubar")->size, (LogicalSize{420, 560}));
  EXPECT_EQ(ctx.find_window("Main"), nullptr);
  // Exactly one window, main, is visible at start.
  EXPECT_EQ(std::count_if(ctx.windows.begin(), ctx.windows.end(), [](const WindowDefinition& w) { return w.visible; }),
            1);
}

TEST(SecurityPolicy, IsTheExactPolicyText) {
  AppContext ctx = generate_app_context();
  EXPECT_EQ(ctx.security.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
            "media-src 'self' blob: https:; connect-src 'self' ipc: http://ipc.localhost "
            "https://app.tavrenlok.com https://api.tavrenlok.com "
            "wss://app.tavrenlok.com wss://api.tavrenlok.com");
  // Hosts are placed in argument order, secondary first: "b.example" comes before "a.example" in
  // the https group and again in the wss group.
  EXPECT_EQ(build_content_security_policy("b.example", "a.example"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
            "media-src 'self' blob: https:; connect-src 'self' ipc: http://ipc.localhost "
            "https://b.example https://a.example wss://b.example wss://a.example");
  // With no trailing ';' and no script-src, the asset protocol's policy_with_script_sources
  // appends "; script-src 'self' ..." to this text rather than joining an existing directive.
  EXPECT_FALSE(ctx.security.content_security_policy.ends_with(";"));
  EXPECT_EQ(ctx.security.content_security_policy.find("script-src"), std::string::npos);
  EXPECT_FALSE(ctx.security.dev_content_security_policy.has_value());
  EXPECT_TRUE(ctx.security.add_script_hashes_to_served_pages);
  EXPECT_FALSE(ctx.security.freeze_prototype || ctx.security.isolated_frame ||
               ctx.security.local_file_protocol_enabled);
  EXPECT_TRUE(ctx.security.local_file_scope.empty());
}

TEST(Identity, CarriesTheProductsNamesAndVersion) {
  AppContext ctx = generate_app_context();
  EXPECT_EQ(ctx.identity.product_name, "Tavrenlok");
  EXPECT_EQ(ctx.identity.main_binary_name, "tavrenlok");
  EXPECT_EQ(ctx.identity.version, "0.1.0");
  EXPECT_EQ(ctx.identity.identifier, TAVRENLOK_IDENTIFIER);
  // A reverse-domain identifier of three labels has exactly two dots.
  EXPECT_EQ(std::count(ctx.identity.identifier.begin(), ctx.identity.identifier.end(), '.'), 2);
  EXPECT_EQ(ctx.package.name, "Tavrenlok");
  EXPECT_EQ(ctx.package.version, "0.1.0");
  EXPECT_EQ(ctx.package.authors, "Tavrenlok");
  ASSERT_EQ(ctx.deep_link.desktop_schemes.size(), 1u);
  EXPECT_EQ(ctx.deep_link.desktop_schemes[0], "tavrenlok");
  EXPECT_EQ(ctx.bundle.icon_files.front(), "icons/32x32.png");
  EXPECT_EQ(ctx.bundle.minimum_macos_version, "10.13");
  EXPECT_NE(ctx.assets, nullptr);
#if TAVRENLOK_DEV_SERVER_BUILD
  EXPECT_EQ(ctx.build.dev_url, std::optional<std::string>("http://localhost:3013/"));
#else
  EXPECT_FALSE(ctx.build.dev_url.has_value()) << "release builds never load the development server";
#endif
}

TEST(Updater, EndpointAndPublicKeyHaveTheirForm) {
  AppContext ctx = generate_app_context();
  // Exactly one update endpoint is configured.
  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  const std::string& endpoint = ctx.updater.endpoints[0];
  EXPECT_EQ(endpoint.size(), 78u);
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/desktop/stable/latest.json"));
  EXPECT_EQ(ctx.updater.windows_install_mode, "passive");

  // Base64 of a two-line key file: a comment ending in the key id, then
  // Base64 of "Ed" + the same 8-byte id + a 32-byte Ed25519 key.
  EXPECT_EQ(ctx.updater.public_key.size(), 152u);
  // 152 Base64 characters decode to 152 / 4 * 3 = 114 bytes: two lines of 56 characters, each
  // ended by '\n', at indexes 56 and 113.
  std::string file = base64_decode(ctx.updater.public_key);
  ASSERT_EQ(file.size(), 114u);
  ASSERT_EQ(file[56], '\n');
  ASSERT_EQ(file[113], '\n');
  std::string comment = file.substr(0, 56);
  // The key line starts right after the first newline and excludes the second.
  std::string key_line = file.substr(57, 56);
  EXPECT_TRUE(comment.starts_with("untrusted comment: "));
  // 56 Base64 characters give 56 / 4 * 3 = 42 bytes: the 2-byte "Ed" prefix, an 8-byte id and a
  // 32-byte key.
  std::string key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // The comment's 16 hex digits are the key id, most significant byte last
  // in the key bytes.
  std::string id_hex = comment.substr(40);
  ASSERT_EQ(id_hex.size(), 16u);
  std::string from_key;
  // Bytes 2 to 9 hold the id; walking them from 9 down to 2 and printing each as two upper-case
  // hex digits must rebuild the comment's digits, so the id is stored least significant byte
  // first.
  for (int i = 9; i >= 2; --i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(key[static_cast<std::size_t>(i)]));
    from_key += buf;
  }
  EXPECT_EQ(id_hex, from_key);
}

TEST(DefaultWindowIcon, IsAnOpaque32By32RgbaImage) {
  WindowIcon icon = generate_app_context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Byte 3 of each 4-byte pixel is alpha and must be 0xFF; 32 * 32 * 4 = 4096 bytes in all.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 0xFF) << "pixel " << i / 4;
}

}  // namespace
}  // namespace tavrenlok::config
