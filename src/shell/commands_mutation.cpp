// The mutation engine's commands: mutate, mutate_bulk and history_action.
#include "cloud_data/canonical_database.h"
#include "shell/command_groups.h"
#include "mutations/history_action.h"
#include "mutations/mutate.h"

namespace tavrenlok::shell {

using cloud_data::CanonicalDatabase;

void add_mutation_commands(CommandTable& t) {
  t.add_sync("mutate", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("state"));
    TAV_TRY_ASSIGN(auto request, c.record<mutations::MutationRequest>("request"));
    return mutations::mutate(*db, c.window_label(), request, *c.app().windows);
  });
  t.add_sync("mutate_bulk", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("state"));
    TAV_TRY_ASSIGN(auto request, c.record<mutations::BulkMutationRequest>("request"));
    return mutations::mutate_bulk(*db, request);
  });
  t.add_sync("history_action", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("state"));
    TAV_TRY_ASSIGN(std::string action, c.text("action"));
    return mutations::history_action(*db, action);
  });
}

}  // namespace tavrenlok::shell
