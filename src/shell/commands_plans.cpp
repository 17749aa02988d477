// The plan commands: multi-record changes worked out on the library graph
// (lifecycle, move, permanent delete, cleanup, merge) and clearing the
// outbox.
#include "cloud_data/canonical_database.h"
#include "mutation_plans/plan_application.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

namespace plans = mutation_plans;

// Each plan row decodes one typed request record and hands it, together with the library, to its
// mutation_plans function. A decode error refuses the call before any plan is worked out.
void add_plan_commands(CommandTable& t, LibraryRef db) {
  t.add_sync("mutate_lifecycle", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<plans::LifecycleMutationRequest>("request"));
    return plans::mutate_lifecycle(*db, request);
  });
  t.add_sync("mutate_move", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<plans::MoveMutationRequest>("request"));
    return plans::mutate_move(*db, request);
  });
  t.add_sync("mutate_permanent_delete", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<plans::PermanentDeleteMutationRequest>("request"));
    return plans::mutate_permanent_delete(*db, request);
  });
  t.add_sync("mutate_cleanup", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<plans::CleanupMutationRequest>("request"));
    return plans::mutate_cleanup(*db, request);
  });
  // The merge runs as a compound mutation with its own request type.
  t.add_sync("mutate_compound", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<plans::CompoundMutationRequest>("request"));
    return plans::mutate_compound(*db, request);
  });
  // Clearing the outbox takes no arguments.
  t.add_sync("clear_outbox", [db](Call&) -> Reply { return plans::clear_outbox(*db); });
}

}  // namespace tavrenlok::shell
