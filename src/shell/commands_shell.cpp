// The shell's own commands that hand pending values to the interface.
#include "app_state/shell_state.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

namespace {

template <typename Slot>
Reply take_pending(Call& c, std::string_view member) {
  TAV_TRY_ASSIGN(auto slot, c.state<Slot>("pending"));
  TAV_TRY_ASSIGN(std::optional<std::string> value, slot->take());
  if (!value) return json::JsonText::null();
  return json::OrderedWriter().string(member, *value).finish();
}

}  // namespace

void add_shell_commands(CommandTable& t) {
  t.add_sync("take_pending_app_route",
             [](Call& c) { return take_pending<PendingAppRoute>(c, "route"); });
  t.add_sync("take_pending_preview_deep_link",
             [](Call& c) { return take_pending<PendingPreviewDeepLink>(c, "entityId"); });
}

}  // namespace tavrenlok::shell
