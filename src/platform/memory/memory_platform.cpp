// In-memory platform: see memory_platform.h.
#include "platform/memory/memory_platform.h"

#include <algorithm>

namespace tavrenlok::platform::memory {

// No check for a repeated label: window() and outer_size then see only the first record, while
// with()-based calls and set_outer_size change every record with that label.
void MemoryWindowShell::add_window(std::string label, WindowState state) {
  std::lock_guard lk(mu_);
  windows_.emplace_back(std::move(label), std::move(state));
}

// The sink replaces any earlier one; record copies it under the lock and calls it outside, so a
// sink may call back into the shell without blocking on mu_.
void MemoryWindowShell::set_event_sink(EventSink sink) {
  std::lock_guard lk(mu_);
  sink_ = std::move(sink);
}

// Returns a copy, so later changes to the window do not show in it; an unknown label gives
// nullopt.
std::optional<WindowState> MemoryWindowShell::window(std::string_view label) const {
  std::lock_guard lk(mu_);
  for (const auto& [l, s] : windows_)
    if (l == label) return s;
  return std::nullopt;
}

// Includes events recorded before any sink was set, since record stores each event whether or not
// a sink exists.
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

// This and the next two accessors go through window(), so each takes the lock once and sees one
// consistent record.
bool MemoryWindowShell::has_window(std::string_view label) const {
  return window(label).has_value();
}

bool MemoryWindowShell::is_visible(std::string_view label) const {
  auto w = window(label);
  return w && w->visible;
}

// Answers nothing both for an unknown label and for a window whose outer size was set to nothing
// through set_outer_size.
std::optional<PhysicalSize> MemoryWindowShell::outer_size(std::string_view label) const {
  auto w = window(label);
  if (!w) return std::nullopt;
  return w->outer_size;
}

// Lists only operations routed through with(), including those on unknown labels, for example
// "hide missing"; set_outer_size and the handler setters never appear.
std::vector<std::string> MemoryWindowShell::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

void MemoryWindowShell::clear_calls() {
  std::lock_guard lk(mu_);
  calls_.clear();
}

// The call is logged before the search, so a label with no window is still logged. f runs on each
// matching record while mu_ is held, so f must not call back into the shell.
template <typename F>
void MemoryWindowShell::with(std::string_view op, std::string_view label, F f) {
  std::lock_guard lk(mu_);
  calls_.push_back(std::string(op) + " " + std::string(label));
  for (auto& [l, s] : windows_)
    if (l == label) f(s);
}

void MemoryWindowShell::show(std::string_view l) {
  with("show", l, [](WindowState& s) { s.visible = true; });
}
// Hiding also drops focus; show does not restore it, so a test must call focus again.
void MemoryWindowShell::hide(std::string_view l) {
  with("hide", l, [](WindowState& s) {
    s.visible = false;
    s.focused = false;
  });
}
void MemoryWindowShell::unminimize(std::string_view l) {
  with("unminimize", l, [](WindowState& s) { s.minimized = false; });
}
void MemoryWindowShell::focus(std::string_view l) {
  with("focus", l, [](WindowState& s) { s.focused = true; });
}
// The lambdas capture by reference because with() runs them before it returns.
void MemoryWindowShell::set_size(std::string_view l, LogicalSize size) {
  with("set_size", l, [&](WindowState& s) { s.size = size; });
}
void MemoryWindowShell::center(std::string_view l) {
  // center and start_dragging only count how often they ran; no position changes.
  with("center", l, [](WindowState& s) { ++s.centered; });
}
void MemoryWindowShell::set_title(std::string_view l, std::string_view title) {
  with("set_title", l, [&](WindowState& s) { s.title = std::string(title); });
}
void MemoryWindowShell::set_position(std::string_view l, PhysicalPosition pos) {
  with("set_position", l, [&](WindowState& s) { s.position = pos; });
}
void MemoryWindowShell::set_always_on_top(std::string_view l, bool on_top) {
  with("set_always_on_top", l, [&](WindowState& s) { s.always_on_top = on_top; });
}
void MemoryWindowShell::start_dragging(std::string_view l) {
  with("start_dragging", l, [](WindowState& s) { ++s.drags; });
}
void MemoryWindowShell::toggle_maximize(std::string_view l) {
  with("toggle_maximize", l, [](WindowState& s) { s.maximized = !s.maximized; });
}
// Besides counting, a panel is forced on top, so always_on_top reads true until a later
// set_always_on_top(false).
void MemoryWindowShell::make_panel(std::string_view l) {
  with("make_panel", l, [](WindowState& s) {
    ++s.panelized;
    s.always_on_top = true;
  });
}
void MemoryWindowShell::enable_fullscreen(std::string_view l) {
  with("enable_fullscreen", l, [](WindowState& s) { s.fullscreen_enabled = true; });
}

// Stored even when no window has this label yet, and replaces any earlier handler; the map's
// std::less<> lets find take a string_view.
void MemoryWindowShell::set_window_event_handler(std::string_view label, WindowEventHandler handler) {
  std::lock_guard lk(mu_);
  window_handlers_[std::string(label)] = std::move(handler);
}

void MemoryWindowShell::set_key_filter(KeyFilter filter) {
  std::lock_guard lk(mu_);
  key_filter_ = std::move(filter);
}

void MemoryWindowShell::set_quit_guard(QuitGuard guard) {
  std::lock_guard lk(mu_);
  quit_guard_ = std::move(guard);
}

// The handler is copied under the lock and run outside it, so it may call show or hide. Without a
// handler, CloseRequested hides the window, which also logs "hide label", and other events are
// dropped.
void MemoryWindowShell::fire_window_event(std::string_view label, WindowEvent event) {
  WindowEventHandler h;
  {
    std::lock_guard lk(mu_);
    auto it = window_handlers_.find(label);
    if (it != window_handlers_.end()) h = it->second;
  }
  if (h) {
    h(event);
  } else if (event == WindowEvent::CloseRequested) {
    hide(label);
  }
}

// False when no filter is set; otherwise the filter's own answer.
bool MemoryWindowShell::press_key(std::string_view label, std::string_view key) {
  KeyFilter f;
  {
    std::lock_guard lk(mu_);
    f = key_filter_;
  }
  return f && f(label, key);
}

// True when no guard is set, so the quit goes ahead; otherwise the guard decides.
bool MemoryWindowShell::ask_to_quit() {
  QuitGuard g;
  {
    std::lock_guard lk(mu_);
    g = quit_guard_;
  }
  return !g || g();
}

// Not logged in calls; nullopt makes outer_size answer nothing for this window, standing for a
// failing query.
void MemoryWindowShell::set_outer_size(std::string_view l, std::optional<PhysicalSize> size) {
  std::lock_guard lk(mu_);
  for (auto& [label, s] : windows_)
    if (label == l) s.outer_size = size;
}

// The event is stored and the sink copied in one locked step, then the sink runs unlocked, so
// events() already contains e when the sink sees it.
void MemoryWindowShell::record(EmittedEvent e) {
  EventSink sink;
  {
    std::lock_guard lk(mu_);
    events_.push_back(e);
    sink = sink_;
  }
  if (sink) sink(e);
}

// An empty target marks a broadcast to every window.
void MemoryWindowShell::emit(std::string_view event, const json::JsonText& payload) {
  record(EmittedEvent{"", std::string(event), payload.text});
}

// An event for an unknown label is dropped entirely: it is neither stored nor passed to the sink.
// has_window releases the lock before record takes it again.
void MemoryWindowShell::emit_to(std::string_view label, std::string_view event,
                                const json::JsonText& payload) {
  if (!has_window(label)) return;
  record(EmittedEvent{std::string(label), std::string(event), payload.text});
}

// Only records the code; nothing stops, and repeated requests are all kept in order.
void MemoryWindowShell::request_exit(int code) {
  std::lock_guard lk(mu_);
  exits_.push_back(code);
}

// Never fails; nullopt stands for an empty clipboard.
Result<std::optional<ClipboardText>> MemoryClipboard::read_text() {
  std::lock_guard lk(mu_);
  return contents_;
}

// The queued error is one-shot: the first write after fail_next_write consumes it, fails, and
// leaves the contents unchanged; the next write succeeds. Written text gets false in the second
// field of ClipboardText.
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

// Replaces the contents directly, as another program would, and leaves any queued write error in
// place.
void MemoryClipboard::set(std::optional<ClipboardText> contents) {
  std::lock_guard lk(mu_);
  contents_ = std::move(contents);
}

void MemoryClipboard::fail_next_write(std::string error) {
  std::lock_guard lk(mu_);
  write_error_ = std::move(error);
}

// While unavailable_ is set, every call fails with that text. Keys are (service, account) pairs,
// so the same account under another service is another item; a missing item reads as nullopt.
Result<std::optional<std::string>> MemorySecretStore::read(std::string_view service,
                                                           std::string_view account) {
  std::lock_guard lk(mu_);
  if (unavailable_) return fail(*unavailable_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

// Overwrites any earlier secret; an empty secret is stored and reads back as "", which is distinct
// from a missing item.
Status MemorySecretStore::save(std::string_view service, std::string_view account,
                               std::string_view secret) {
  std::lock_guard lk(mu_);
  if (unavailable_) return fail(*unavailable_);
  items_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

// Erasing an absent item still succeeds, as SecretStore::remove requires.
Status MemorySecretStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lk(mu_);
  if (unavailable_) return fail(*unavailable_);
  items_.erase({std::string(service), std::string(account)});
  return {};
}

// Unlike the one-shot clipboard and shortcut failures, this persists until it is called with
// nullopt.
void MemorySecretStore::set_unavailable(std::optional<std::string> error) {
  std::lock_guard lk(mu_);
  unavailable_ = std::move(error);
}

// Never fails; each address is appended, duplicates included.
Status MemoryOpener::open_url(std::string_view url) {
  std::lock_guard lk(mu_);
  opened_.emplace_back(url);
  return {};
}

std::vector<std::string> MemoryOpener::opened() const {
  std::lock_guard lk(mu_);
  return opened_;
}

// A queued refusal is consumed by this one call and stores no handler. Registering the same
// accelerator again replaces its handler.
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

// Unregistering an unknown accelerator does nothing.
void MemoryGlobalShortcut::unregister_shortcut(std::string_view accelerator) {
  std::lock_guard lk(mu_);
  if (auto it = handlers_.find(accelerator); it != handlers_.end()) handlers_.erase(it);
}

// False when nothing is registered for the accelerator. The handler runs outside the lock, so it
// may unregister itself.
bool MemoryGlobalShortcut::fire(std::string_view accelerator, ShortcutState state) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    auto it = handlers_.find(accelerator);
    if (it == handlers_.end()) return false;
    h = it->second;
  }
  h(accelerator, state);
  return true;
}

void MemoryGlobalShortcut::refuse_next(std::string error) {
  std::lock_guard lk(mu_);
  refuse_ = std::move(error);
}

// On success, replaces the earlier icon and both handlers; a refusal is consumed once and keeps
// the earlier icon.
Status MemoryStatusIcon::show(TrayIcon icon, MenuHandler on_menu, IconHandler on_icon) {
  std::lock_guard lk(mu_);
  if (refuse_) {
    std::string e = std::move(*refuse_);
    refuse_.reset();
    return fail(std::move(e));
  }
  icon_ = std::move(icon);
  on_menu_ = std::move(on_menu);
  on_icon_ = std::move(on_icon);
  return {};
}

// Shares refuse_ with show, so one refuse_next fails whichever of the two runs first.
Status MemoryStatusIcon::set_app_menu(std::string title, std::vector<MenuItem> items,
                                      MenuHandler on_menu) {
  std::lock_guard lk(mu_);
  if (refuse_) {
    std::string e = std::move(*refuse_);
    refuse_.reset();
    return fail(std::move(e));
  }
  app_menu_title_ = std::move(title);
  app_menu_ = std::move(items);
  on_app_menu_ = std::move(on_menu);
  return {};
}

namespace {
// Items match by id only; titles and accelerators are ignored.
bool has_item(const std::vector<MenuItem>& m, const std::string& id) {
  return std::any_of(m.begin(), m.end(), [&](const MenuItem& i) { return i.id == id; });
}
}  // namespace

// False when no icon is shown, when its menu lacks the id, or when show got an empty menu handler;
// otherwise the handler runs outside the lock.
bool MemoryStatusIcon::choose(const std::string& item_id) {
  MenuHandler h;
  {
    std::lock_guard lk(mu_);
    if (icon_ && has_item(icon_->menu, item_id)) h = on_menu_;
  }
  if (!h) return false;
  h(item_id);
  return true;
}

// Works like choose but on the application menu, which needs no shown icon.
bool MemoryStatusIcon::choose_in_app_menu(const std::string& item_id) {
  MenuHandler h;
  {
    std::lock_guard lk(mu_);
    if (has_item(app_menu_, item_id)) h = on_app_menu_;
  }
  if (!h) return false;
  h(item_id);
  return true;
}

// Dropped silently when show received no icon handler, for example nullptr.
void MemoryStatusIcon::send(const IconEvent& event) {
  IconHandler h;
  {
    std::lock_guard lk(mu_);
    h = on_icon_;
  }
  if (h) h(event);
}

void MemoryStatusIcon::refuse_next(std::string error) {
  std::lock_guard lk(mu_);
  refuse_ = std::move(error);
}

std::optional<TrayIcon> MemoryStatusIcon::icon() const {
  std::lock_guard lk(mu_);
  return icon_;
}

std::string MemoryStatusIcon::app_menu_title() const {
  std::lock_guard lk(mu_);
  return app_menu_title_;
}

std::vector<MenuItem> MemoryStatusIcon::app_menu() const {
  std::lock_guard lk(mu_);
  return app_menu_;
}

// Returns the same links given to the constructor on every call and never fails.
Result<std::vector<std::string>> MemoryDeepLinks::launch_links() {
  std::lock_guard lk(mu_);
  return launch_;
}

// Handlers only accumulate; there is no way to remove one.
void MemoryDeepLinks::subscribe(Handler handler) {
  std::lock_guard lk(mu_);
  handlers_.push_back(std::move(handler));
}

// The handler list is copied, so a handler that subscribes during delivery is only reached by
// later deliveries. Each handler gets the same urls, in subscription order.
void MemoryDeepLinks::deliver(const std::vector<std::string>& urls) {
  std::vector<Handler> hs;
  {
    std::lock_guard lk(mu_);
    hs = handlers_;
  }
  for (auto& h : hs) h(urls);
}

}  // namespace tavrenlok::platform::memory
