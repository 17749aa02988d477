// In-memory platform: see memory_platform.h.
#include "platform/memory/memory_platform.h"

#include <algorithm>

namespace tavrenlok::platform::memory {

void MemoryWindowShell::add_window(std::string label, WindowState state) {
  std::lock_guard lk(mu_);
  windows_.emplace_back(std::move(label), std::move(state));
}

void MemoryWindowShell::set_event_sink(EventSink sink) {
  std::lock_guard lk(mu_);
  sink_ = std::move(sink);
}

std::optional<WindowState> MemoryWindowShell::window(std::string_view label) const {
  std::lock_guard lk(mu_);
  for (const auto& [l, s] : windows_)
    if (l == label) return s;
  return std::nullopt;
}

std::vector<EmittedEvent> MemoryWindowShell::events() const {
  std::lock_guard lk(mu_);
  return events_;
}

std::vector<int> MemoryWindowShell::exit_requests() const {
  std::lock_guard lk(mu_);
  return exits_;
}

std::vector<std::string> MemoryWindowShell::window_labels() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w.first);
  return out;
}

bool MemoryWindowShell::has_window(std::string_view label) const {
  return window(label).has_value();
}

bool MemoryWindowShell::is_visible(std::string_view label) const {
  auto w = window(label);
  return w && w->visible;
}

template <typename F>
void MemoryWindowShell::with(std::string_view label, F f) {
  std::lock_guard lk(mu_);
  for (auto& [l, s] : windows_)
    if (l == label) f(s);
}

void MemoryWindowShell::show(std::string_view l) {
  with(l, [](WindowState& s) { s.visible = true; });
}
void MemoryWindowShell::hide(std::string_view l) {
  with(l, [](WindowState& s) {
    s.visible = false;
    s.focused = false;
  });
}
void MemoryWindowShell::unminimize(std::string_view l) {
  with(l, [](WindowState& s) { s.minimized = false; });
}
void MemoryWindowShell::focus(std::string_view l) {
  with(l, [](WindowState& s) { s.focused = true; });
}
void MemoryWindowShell::set_size(std::string_view l, LogicalSize size) {
  with(l, [&](WindowState& s) { s.size = size; });
}
void MemoryWindowShell::center(std::string_view) {}
void MemoryWindowShell::set_title(std::string_view l, std::string_view title) {
  with(l, [&](WindowState& s) { s.title = std::string(title); });
}
void MemoryWindowShell::set_position(std::string_view l, PhysicalPosition pos) {
  with(l, [&](WindowState& s) { s.position = pos; });
}
void MemoryWindowShell::set_always_on_top(std::string_view l, bool on_top) {
  with(l, [&](WindowState& s) { s.always_on_top = on_top; });
}

void MemoryWindowShell::record(EmittedEvent e) {
  EventSink sink;
  {
    std::lock_guard lk(mu_);
    events_.push_back(e);
    sink = sink_;
  }
  if (sink) sink(e);
}

void MemoryWindowShell::emit(std::string_view event, const json::JsonText& payload) {
  record(EmittedEvent{"", std::string(event), payload.text});
}

void MemoryWindowShell::emit_to(std::string_view label, std::string_view event,
                                const json::JsonText& payload) {
  if (!has_window(label)) return;
  record(EmittedEvent{std::string(label), std::string(event), payload.text});
}

void MemoryWindowShell::request_exit(int code) {
  std::lock_guard lk(mu_);
  exits_.push_back(code);
}

Result<std::optional<ClipboardText>> MemoryClipboard::read_text() {
  std::lock_guard lk(mu_);
  return contents_;
}

Status MemoryClipboard::write_text(std::string_view text) {
  std::lock_guard lk(mu_);
  if (write_error_) {
    std::string e = std::move(*write_error_);
    write_error_.reset();
    return fail(std::move(e));
  }
  contents_ = ClipboardText{std::string(text), false};
  return {};
}

void MemoryClipboard::set(std::optional<ClipboardText> contents) {
  std::lock_guard lk(mu_);
  contents_ = std::move(contents);
}

void MemoryClipboard::fail_next_write(std::string error) {
  std::lock_guard lk(mu_);
  write_error_ = std::move(error);
}

Result<std::optional<std::string>> MemorySecretStore::read(std::string_view service,
                                                           std::string_view account) {
  std::lock_guard lk(mu_);
  if (unavailable_) return fail(*unavailable_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemorySecretStore::save(std::string_view service, std::string_view account,
                               std::string_view secret) {
  std::lock_guard lk(mu_);
  if (unavailable_) return fail(*unavailable_);
  items_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

Status MemorySecretStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lk(mu_);
  if (unavailable_) return fail(*unavailable_);
  items_.erase({std::string(service), std::string(account)});
  return {};
}

void MemorySecretStore::set_unavailable(std::optional<std::string> error) {
  std::lock_guard lk(mu_);
  unavailable_ = std::move(error);
}

Status MemoryOpener::open_url(std::string_view url) {
  std::lock_guard lk(mu_);
  opened_.emplace_back(url);
  return {};
}

std::vector<std::string> MemoryOpener::opened() const {
  std::lock_guard lk(mu_);
  return opened_;
}

Status MemoryGlobalShortcut::register_shortcut(std::string_view accelerator, Handler handler) {
  std::lock_guard lk(mu_);
  if (refuse_) {
    std::string e = std::move(*refuse_);
    refuse_.reset();
    return fail(std::move(e));
  }
  handlers_[std::string(accelerator)] = std::move(handler);
  return {};
}

void MemoryGlobalShortcut::unregister_shortcut(std::string_view accelerator) {
  std::lock_guard lk(mu_);
  if (auto it = handlers_.find(accelerator); it != handlers_.end()) handlers_.erase(it);
}

bool MemoryGlobalShortcut::fire(std::string_view accelerator, ShortcutState state) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    auto it = handlers_.find(accelerator);
    if (it == handlers_.end()) return false;
    h = it->second;
  }
  h(state);
  return true;
}

void MemoryGlobalShortcut::refuse_next(std::string error) {
  std::lock_guard lk(mu_);
  refuse_ = std::move(error);
}

Status MemoryStatusIcon::show(std::string tooltip, std::vector<MenuItem> menu,
                              MenuHandler on_menu, ClickHandler on_click) {
  std::lock_guard lk(mu_);
  tooltip_ = std::move(tooltip);
  menu_ = std::move(menu);
  on_menu_ = std::move(on_menu);
  on_click_ = std::move(on_click);
  return {};
}

Status MemoryStatusIcon::set_app_menu(std::vector<MenuItem> menu, MenuHandler on_menu) {
  std::lock_guard lk(mu_);
  app_menu_ = std::move(menu);
  on_app_menu_ = std::move(on_menu);
  return {};
}

bool MemoryStatusIcon::choose(const std::string& item_id) {
  MenuHandler h;
  {
    std::lock_guard lk(mu_);
    auto has = [&](const std::vector<MenuItem>& m) {
      return std::any_of(m.begin(), m.end(), [&](const MenuItem& i) { return i.id == item_id; });
    };
    if (has(menu_)) h = on_menu_;
    else if (has(app_menu_)) h = on_app_menu_;
  }
  if (!h) return false;
  h(item_id);
  return true;
}

void MemoryStatusIcon::click(IconClick click, std::optional<IconRect> rect) {
  ClickHandler h;
  {
    std::lock_guard lk(mu_);
    h = on_click_;
  }
  if (h) h(click, rect);
}

std::vector<MenuItem> MemoryStatusIcon::menu() const {
  std::lock_guard lk(mu_);
  return menu_;
}

std::string MemoryStatusIcon::tooltip() const {
  std::lock_guard lk(mu_);
  return tooltip_;
}

Result<std::vector<std::string>> MemoryDeepLinks::launch_links() {
  std::lock_guard lk(mu_);
  return launch_;
}

void MemoryDeepLinks::subscribe(Handler handler) {
  std::lock_guard lk(mu_);
  handlers_.push_back(std::move(handler));
}

void MemoryDeepLinks::deliver(const std::vector<std::string>& urls) {
  std::vector<Handler> hs;
  {
    std::lock_guard lk(mu_);
    hs = handlers_;
  }
  for (auto& h : hs) h(urls);
}

}  // namespace tavrenlok::platform::memory
