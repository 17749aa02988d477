// The setup step: see setup.h.
#include "shell/setup.h"

#include "app_state/local_database.h"
#include "app_state/shell_state.h"
#include "common/files.h"

namespace tavrenlok::shell {

Status setup_app(StateRegistry& registry, platform::Platform /*platform*/,
                 const SetupOptions& options) {
  registry.register_value(std::make_shared<AppLifecycle>());
  registry.register_value(std::make_shared<PendingPreviewDeepLink>());
  registry.register_value(std::make_shared<PendingAppRoute>());

  TAV_TRY_STATUS(files::ensure_private_directory(options.data_folder));
  const std::string history_path = options.data_folder + "/" + std::string(kLocalDatabaseFileName);
  TAV_TRY_STATUS(files::ensure_private_database_file(history_path));
  TAV_TRY_ASSIGN(sqlite::Database history, open_local_database(history_path));
  TAV_TRY_STATUS(apply_local_schema(history));
  TAV_TRY_STATUS(files::ensure_private_database_file(history_path));

  registry.register_value(std::make_shared<LocalDatabase>(history_path, std::move(history)));
  registry.register_value(std::make_shared<ClipboardControl>());
  return {};
}

}  // namespace tavrenlok::shell
