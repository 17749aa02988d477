// Assembles the compiled-in application context. Pure construction from
// constants; thread-safe.
#include "config/app_context.h"

#include "common/ids.h"
#include "config/updater_key.h"

#ifndef TAVRENLOK_FRONTEND_DIST
// The front-end build directory when the build does not define one.
#define TAVRENLOK_FRONTEND_DIST "web/dist"
#endif

namespace tavrenlok::config {

namespace {

// The base Content Security Policy; the API hosts are appended to its last directive, connect-src.
constexpr std::string_view kPolicyDirectives =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
    "media-src 'self' blob: https:; connect-src 'self' ipc: http://ipc.localhost";

// One row of the window table, fields in the order of the comment in window_definitions.
struct WindowRow {
  std::string_view label;
  std::string_view title;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  bool centered, resizable, transparent, visible, decorations, always_on_top, all_workspaces,
      skip_taskbar, shadow;
};

}  // namespace

// Linear search returning the first match; the pointer refers into `windows` and is null for an
// unknown label.
const WindowDefinition* AppContext::find_window(std::string_view label) const {
  for (const WindowDefinition& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::string build_content_security_policy(std::string_view secondary_api_host, std::string_view cloud_api_host) {
  std::string policy(kPolicyDirectives);
  for (std::string_view scheme : {"https://", "wss://"}) {
    for (std::string_view host : {secondary_api_host, cloud_api_host}) {
      policy += ' ';
      policy += scheme;
      policy += host;
    }
  }
  return policy;
}

// Every window loads the same page, kWindowPage; only "main" starts visible and with decorations.
std::vector<WindowDefinition> window_definitions() {
  // label, title, size, minimum, centred, resizable, transparent, visible,
  // decorations, on top, all workspaces, skip task bar, shadow
  const WindowRow rows[] = {
      {"main", kBrandTitle, {1040, 700}, LogicalSize{760, 520},
       true, true, false, true, true, false, false, false, true},
      {"launcher", kBrandTitle, {880, 540}, std::nullopt,
       true, false, true, false, false, true, true, true, false},
      {"menubar", kBrandTitle, {420, 560}, std::nullopt,
       false, false, true, false, false, true, true, true, false},
      {"composer-note", "New Note", {520, 540}, LogicalSize{360, 300},
       true, true, true, false, false, true, true, false, false},
      {"composer-task", "New Task", {800, 400}, LogicalSize{520, 360},
       true, true, true, false, false, true, true, false, false},
  };
  std::vector<WindowDefinition> windows;
  windows.reserve(std::size(rows));
  for (const WindowRow& row : rows) {
    WindowDefinition w;
    w.label = std::string(row.label);
    w.title = std::string(row.title);
    w.url = std::string(kWindowPage);
    w.size = row.size;
    w.min_size = row.min_size;
    w.centered = row.centered;
    w.resizable = row.resizable;
    w.transparent = row.transparent;
    w.visible = row.visible;
    w.decorations = row.decorations;
    w.always_on_top = row.always_on_top;
    w.visible_on_all_workspaces = row.all_workspaces;
    w.skip_taskbar = row.skip_taskbar;
    w.shadow = row.shadow;
    windows.push_back(std::move(w));
  }
  return windows;
}

// 32x32 pixels, RGBA, row-major, four bytes each; the bar spans rows 8-11 and columns 8-23, the
// stem rows 12-23 and columns 14-17.
WindowIcon default_window_icon() {
  // A white "T" on the brand's teal.
  constexpr std::uint32_t kSide = 32;
  WindowIcon icon{kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 4)};
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      bool bar = y >= 8 && y < 12 && x >= 8 && x < 24;
      bool stem = y >= 12 && y < 24 && x >= 14 && x < 18;
      // Byte offset (y * 32 + x) * 4: pixel (8, 8) starts at byte 1056.
      std::uint8_t* px = &icon.rgba[(y * kSide + x) * 4];
      if (bar || stem) {
        px[0] = 0xFF, px[1] = 0xFF, px[2] = 0xFF;
      } else {
        px[0] = 0x0F, px[1] = 0x8B, px[2] = 0x8D;
      }
      // Alpha is always fully opaque.
      px[3] = 0xFF;
    }
  }
  return icon;
}

AppContext generate_app_context() {
  AppContext ctx;
  ctx.identity = Identity{std::string(kProductName), std::string(kMainBinaryName), std::string(kVersion),
                          std::string(kIdentifier)};
  ctx.package = PackageInfo{std::string(kProductName), std::string(kVersion), "Tavrenlok",
                            "Launcher, clipboard history and personal library for the desktop",
                            std::string(kMainBinaryName)};
  ctx.windows = window_definitions();

  ctx.security.content_security_policy = build_content_security_policy(kSecondaryApiHost, kCloudApiHost);

  ctx.bundle.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
  ctx.bundle.minimum_macos_version = "10.13";
  ctx.bundle.minimum_ios_version = "14.0";

#if TAVRENLOK_DEV_SERVER_BUILD
  ctx.build.dev_url = std::string(kDevServerUrl);
#endif
  ctx.build.frontend_dist = TAVRENLOK_FRONTEND_DIST;

  ctx.deep_link.desktop_schemes = {std::string(kDeepLinkScheme)};

  ctx.updater.endpoints = {std::string(kUpdateEndpoint)};
  // The updater key is stored as the base64 text of the embedded key file.
  ctx.updater.public_key = ids::base64_encode(generated::kUpdaterPublicKeyFile);
  ctx.updater.windows_install_mode = "passive";

  ctx.default_window_icon = default_window_icon();
  // Holds a pointer to the table, so that table must outlive the context.
  ctx.assets = &embedded_asset_table();
  return ctx;
}

}  // namespace tavrenlok::config
