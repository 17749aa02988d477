// The plan commands: multi-record changes worked out on the library graph
// (lifecycle, move, permanent delete, cleanup, merge) and clearing the
// outbox.
#include "cloud_data/canonical_database.h"
#include "mutation_plans/plan_application.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

using cloud_data::CanonicalDatabase;
namespace plans = mutation_plans;

void add_plan_commands(CommandTable& t) {
  t.add_sync("mutate_lifecycle", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("state"));
    TAV_TRY_ASSIGN(auto request, c.record<plans::LifecycleMutationRequest>("request"));
    return plans::mutate_lifecycle(*db, request);
  });
  t.add_sync("mutate_move", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("state"));
    TAV_TRY_ASSIGN(auto request, c.record<plans::MoveMutationRequest>("request"));
    return plans::mutate_move(*db, request);
  });
  t.add_sync("mutate_permanent_delete", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("state"));
    TAV_TRY_ASSIGN(auto request, c.record<plans::PermanentDeleteMutationRequest>("request"));
    return plans::mutate_permanent_delete(*db, request);
  });
  t.add_sync("mutate_cleanup", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("state"));
    TAV_TRY_ASSIGN(auto request, c.record<plans::CleanupMutationRequest>("request"));
    return plans::mutate_cleanup(*db, request);
  });
  t.add_sync("mutate_compound", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("state"));
    TAV_TRY_ASSIGN(auto request, c.record<plans::CompoundMutationRequest>("request"));
    return plans::mutate_compound(*db, request);
  });
  t.add_sync("clear_outbox", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("state"));
    return plans::clear_outbox(*db);
  });
}

}  // namespace tavrenlok::shell
