// The compiled-in description of the program that the shell reads once at
// start-up: identity, the five window definitions, the security policy,
// deep-link and updater settings, bundle and build settings, the default
// window icon and the embedded web interface. Nothing here is read from
// disk or changed at run time. generate_app_context touches no shared
// state and may run on any thread; the returned context is a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.h"

namespace tavrenlok::config {

// The product's name as the user sees it (window titles, tooltip, menu
// title, page title, "failed to build " and "Open " texts).
inline constexpr std::string_view kBrandTitle = "Tavrenlok";
inline constexpr std::string_view kProductName = "Tavrenlok";
inline constexpr std::string_view kMainBinaryName = "tavrenlok";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kProductDomain = "tavrenlok.com";
// Reverse-domain identity towards the system; the data folder hangs off it.
// A build setting (CMake cache variable TAVRENLOK_IDENTIFIER).
#ifndef TAVRENLOK_IDENTIFIER
#error "TAVRENLOK_IDENTIFIER is defined by the top-level CMakeLists.txt"
#endif
inline constexpr std::string_view kIdentifier = TAVRENLOK_IDENTIFIER;
// The one URL scheme whose links the program receives: the product's
// domain name.
inline constexpr std::string_view kDeepLinkScheme = "tavrenlok";
// The host of the API base (https) and of the websocket channel (wss).
inline constexpr std::string_view kCloudApiHost = "api.tavrenlok.com";
// A second host of the same domain that the interface may reach directly.
inline constexpr std::string_view kSecondaryApiHost = "app.tavrenlok.com";
inline constexpr std::string_view kUpdateEndpoint =
    "https://tavrenlok-updates.publicstore.tavrenlok.com/desktop/stable/latest.json";
inline constexpr std::string_view kDevServerUrl = "http://localhost:3013/";
// The page every window loads.
inline constexpr std::string_view kWindowPage = "index.html";

struct Identity {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Logical points; the shell scales them by the display's scale factor.
struct LogicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct WebViewSettings {
  bool javascript_enabled = true;
  bool link_previews = true;
  bool autofill = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  // None of these is set: the web view uses its own defaults.
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
};

// One window as the shell creates it at start. Windows have no initial
// position and no maximum size.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url;  // the embedded page every window loads
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  bool centered = false;
  bool resizable = false;
  bool transparent = false;
  bool visible = false;  // at start
  bool decorations = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool shadow = false;

  // The same for all five windows.
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool focus_on_create = true;
  bool focusable = true;
  bool drag_drop_enabled = true;  // the shell handles dropped files
  bool title_hidden = false;
  bool accept_first_mouse = false;  // a click on an inactive window only activates it
  bool content_protected = false;
  // Theme follows the system; no background colour or window effects.
  WebViewSettings web_view;
};

struct SecurityPolicy {
  // One text, applied to every page served from the embedded interface.
  std::string content_security_policy;
  // Development builds get no policy of their own.
  std::optional<std::string> dev_content_security_policy;
  // The shell adds a script-src directive with 'self' and the script
  // hashes to each served page (see asset_protocol.h).
  bool add_script_hashes_to_served_pages = true;
  bool freeze_prototype = false;
  bool isolated_frame = false;
  bool local_file_protocol_enabled = false;
  std::vector<std::string> local_file_scope;
};

struct AppSwitches {
  // Transparent windows get web views that draw no background.
  bool transparent_web_views = true;
  // Pages reach the host through the interface's own command client, never
  // through a global object of the shell.
  bool expose_shell_global = false;
  // The status-bar icon is built in code, not from the configuration.
  bool status_bar_icon_in_config = false;
};

struct BundleSettings {
  std::vector<std::string> icon_files;
  std::string minimum_macos_version;
  std::string minimum_ios_version;
};

struct BuildSettings {
  // Set only in development builds (CMake option TAVRENLOK_DEV_SERVER):
  // the interface is then loaded from this address instead of the table.
  std::optional<std::string> dev_url;
  // The interface's build output that became the embedded table.
  std::string frontend_dist;
};

struct DeepLinkSettings {
  std::vector<std::string> desktop_schemes;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  // Base64 of the two-line Ed25519 public-key file that update signatures
  // must verify against.
  std::string public_key;
  std::string windows_install_mode;
};

// Raw RGBA, rows from the top, 4 bytes a pixel, every pixel opaque.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  Identity identity;
  PackageInfo package;
  std::vector<WindowDefinition> windows;  // in creation order
  SecurityPolicy security;
  AppSwitches switches;
  BundleSettings bundle;
  BuildSettings build;
  DeepLinkSettings deep_link;
  UpdaterSettings updater;
  WindowIcon default_window_icon;
  const EmbeddedAssetTable* assets = nullptr;  // static storage, never null

  const WindowDefinition* find_window(std::string_view label) const;
};

// Builds the context afresh from the compiled-in constants.
AppContext generate_app_context();

// The policy text: the fixed directives, then the secondary and the cloud
// API host over https and over wss, in that order.
std::string build_content_security_policy(std::string_view secondary_api_host, std::string_view cloud_api_host);

// The five windows in the order the shell creates them.
std::vector<WindowDefinition> window_definitions();

// The 32 x 32 icon of windows that name none of their own.
WindowIcon default_window_icon();

}  // namespace tavrenlok::config
