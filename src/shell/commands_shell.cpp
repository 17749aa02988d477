// The shell's own commands: the composer windows, and the pending route
// and preview id handed between the host and the interface.
#include "app_state/shell_state.h"
#include "shell/command_groups.h"
#include "shell/deep_link_routing.h"
#include "shell/window_treatment.h"

namespace tavrenlok::shell {

namespace {

constexpr std::string_view kInvalidEntityId = "A valid Tavrenlok entity ID is required";

// An error from the slot's take is passed on unchanged, and an empty slot yields JSON null.
// Otherwise the value becomes a one-member object, for example {"route":"/settings"}. The shell
// test shows that a second take returns null, so each value is handed out once.
Reply take_pending(PendingSlot& slot, std::string_view member) {
  TAV_TRY_ASSIGN(std::optional<std::string> value, slot.take());
  if (!value) return json::JsonText::null();
  return json::OrderedWriter().string(member, *value).finish();
}

// `label` is the window to show, and `other` is the second composer, which is hidden while this
// one is open.
struct Composer {
  std::string_view label, other, title;
  platform::LogicalSize size;
};

Reply open_composer(const platform::Platform& app, std::string_view kind) {
  // Only the exact word "task" picks the task composer. "Task", "" and "note" all open the note
  // composer at 520 by 540.
  const Composer composer = kind == "task"
                                ? Composer{"composer-task", "composer-note", "New Task", {800, 400}}
                                : Composer{"composer-note", "composer-task", "New Note", {520, 540}};
  platform::WindowShell& windows = *app.windows;
  // These windows are hidden before the target is checked, so a missing composer still leaves the
  // launcher and the menubar hidden.
  for (std::string_view label : {std::string_view("launcher"), std::string_view("menubar"), composer.other})
    if (windows.has_window(label)) windows.hide(label);
  if (!windows.has_window(composer.label))
    return fail(std::string(composer.label) + " window is unavailable");
  windows.set_title(composer.label, composer.title);
  windows.set_size(composer.label, composer.size);
  windows.center(composer.label);
  // The event is sent on every open, so an open composer that is opened again is re-centred and
  // announced again.
  windows.emit("composer-open", json::JsonText::null());
  focus_panel(windows, composer.label);
  return json::JsonText::null();
}

Reply close_composer(const platform::Platform& app) {
  // Hides both composers, skipping any that do not exist, so closing always succeeds.
  for (std::string_view label : {"composer-note", "composer-task"})
    if (app.windows->has_window(label)) app.windows->hide(label);
  return json::JsonText::null();
}

}  // namespace

void add_shell_commands(CommandTable& t, ShellCommandsContext context) {
  AppHandle app = context.app;
  // The composer rows take the platform from the call. The route and preview rows use the app
  // handle captured from the context.
  t.add_sync("open_composer", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(std::string kind, c.text("kind"));
    return open_composer(c.app(), kind);
  });
  t.add_sync("close_composer", [](Call& c) { return close_composer(c.app()); });
  t.add_sync("open_route_in_app", [app](Call& c) -> Reply {
    TAV_TRY_ASSIGN(std::string route, c.text("route"));
    // The route is validated and trimmed before it is stored: "  /settings  " is stored as
    // "/settings", and "settings", "//x" and blank routes are refused. In the test, storing a
    // route also hides the launcher, shows main and sends app-route-pending.
    TAV_TRY_STATUS(store_pending_app_route(app, route));
    return json::JsonText::null();
  });
  t.add_sync("open_library_item_in_app", [app](Call& c) -> Reply {
    TAV_TRY_ASSIGN(std::string entity_id, c.text("entityId"));
    // The id is trimmed and must be non-blank, at most 512 characters and free of tabs. For
    // example, "  abc  " is stored as "abc" and 513 characters are refused.
    std::optional<std::string> id = valid_preview_id(entity_id);
    if (!id) return fail(std::string(kInvalidEntityId));
    TAV_TRY_STATUS(store_pending_preview_deep_link(app, std::move(*id)));
    return json::JsonText::null();
  });
  // The take rows capture the pending slots themselves rather than the app handle.
  t.add_sync("take_pending_app_route",
             [slot = context.pending_route](Call&) { return take_pending(*slot, "route"); });
  t.add_sync("take_pending_preview_deep_link",
             [slot = context.pending_preview](Call&) { return take_pending(*slot, "entityId"); });
}

}  // namespace tavrenlok::shell
