// The mutation engine's commands: mutate, mutate_bulk and history_action.
#include "cloud_data/canonical_database.h"
#include "mutations/history_action.h"
#include "mutations/mutate.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

void add_mutation_commands(CommandTable& t, LibraryRef db) {
  t.add_sync("mutate", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<mutations::MutationRequest>("request"));
    // mutate alone also gets the calling window's label and the app's window shell. The bulk and
    // history rows work on the database only.
    return mutations::mutate(*db, c.window_label(), request, *c.app().windows);
  });
  t.add_sync("mutate_bulk", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<mutations::BulkMutationRequest>("request"));
    return mutations::mutate_bulk(*db, request);
  });
  t.add_sync("history_action", [db](Call& c) -> Reply {
    // The action is passed as plain text, and history_action decides what it accepts.
    TAV_TRY_ASSIGN(std::string action, c.text("action"));
    return mutations::history_action(*db, action);
  });
}

}  // namespace tavrenlok::shell
