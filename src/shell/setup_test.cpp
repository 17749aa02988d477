/*
 * Tests setup_app on the in-memory platform with temporary data folders. The cases are two runs
 * over the same folder, the XDG_DATA_HOME default, a folder that cannot be created, and the
 * process-wide application handle slot. Each test holds a ClearAppHandleAtEnd, so the slot that
 * setup_app fills is emptied when the test ends. Without it, the first-handle rule would keep a
 * pointer to a registry that no longer exists for every later test.
 */
#include "shell/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "app_state/local_database.h"
#include "app_state/shell_state.h"
#include "auth/auth_service.h"
#include "cloud_data/canonical_database.h"
#include "platform/memory/memory_platform.h"
#include "shell/app_handle.h"
#include "support/host_process.h"

namespace tavrenlok::shell {
namespace {

// Empties the quit guard's slot when a test that ran the setup step ends.
struct ClearAppHandleAtEnd {
  // Declared first in each test, so it is destroyed after the registry and the platform.
  ~ClearAppHandleAtEnd() { clear_app_handle(); }
};

using testing::TempDir;

mode_t mode_of(const std::string& path) {
  struct stat st{};
  // A path that cannot be stat'ed reads as mode 0, so a missing folder or file fails the mode
  // checks.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps only the permission bits; for example, a directory's 040700 becomes 0700.
  return st.st_mode & 0777;
}

TEST(SetupTest, RegistersTheStateAndOpensTheHistoryDatabaseAgainAndAgain) {
  ClearAppHandleAtEnd reset;
  TempDir dir;
  const std::string folder = dir.path() + "/nested/data";
  platform::memory::MemoryPlatform plat;
  // A second start finds the folder and the file and changes nothing.
  for (int start = 0; start < 2; ++start) {
    // Labels any failure with the run number, 0 or 1.
    SCOPED_TRACE(start);
    StateRegistry registry;
    // The identifier is not used when a data folder is given.
    auto commands = setup_app(registry, plat.view(), SetupOptions{folder, "unused"});
    ASSERT_TRUE(commands);
    ASSERT_NE(registry.try_get<AppLifecycle>(), nullptr);
    // The commands work on the very values the background work finds
    // registered, and every command of the contract has its row.
    EXPECT_EQ(commands->app.registry, &registry);
    EXPECT_EQ(commands->library, registry.try_get<cloud_data::CanonicalDatabase>());
    EXPECT_EQ(commands->history, registry.try_get<LocalDatabase>());
    EXPECT_EQ(commands->clipboard, registry.try_get<ClipboardControl>());
    EXPECT_EQ(commands->auth, registry.try_get<auth::AuthService>());
    EXPECT_EQ(commands->hub, registry.try_get<WebSocketHub>());
    EXPECT_EQ(commands->pending_route, registry.try_get<PendingAppRoute>());
    EXPECT_EQ(commands->pending_preview, registry.try_get<PendingPreviewDeepLink>());
    EXPECT_NE(commands->library, nullptr);
    EXPECT_NE(commands->auth, nullptr);
    EXPECT_NE(commands->hub, nullptr);
    CommandTable table = build_command_table(*commands);
    // Each name in the command contract must have a row in the table built from the answered
    // context.
    for (const CommandSpec& spec : kCommandContract) EXPECT_NE(table.find(spec.name), nullptr) << spec.name;
    EXPECT_FALSE(registry.get<AppLifecycle>()->quit.load());
    EXPECT_NE(registry.try_get<PendingPreviewDeepLink>(), nullptr);
    EXPECT_NE(registry.try_get<PendingAppRoute>(), nullptr);
    auto db = registry.try_get<LocalDatabase>();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->path, folder + "/tavrenlok-v3.sqlite3");
    auto control = registry.try_get<ClipboardControl>();
    ASSERT_NE(control, nullptr);
    // Clipboard tracking is on from the first start.
    EXPECT_TRUE(control->enabled->load());
  }
  // Checked after both runs, so the second run leaves the 0700 folder and 0600 file as they were.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder + "/tavrenlok-v3.sqlite3"), 0600u);
}

TEST(SetupTest, TheDataFolderIsTheUsersDataFolderJoinedWithTheIdentifier) {
  ClearAppHandleAtEnd reset;
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  platform::memory::MemoryPlatform plat;
  StateRegistry registry;
  ASSERT_TRUE(setup_app(registry, plat.view(), SetupOptions{"", "com.example.setuptest"}));
  EXPECT_EQ(registry.get<LocalDatabase>()->path,
            dir.path() + "/com.example.setuptest/tavrenlok-v3.sqlite3");
  EXPECT_EQ(mode_of(dir.path() + "/com.example.setuptest"), 0700u);
}

TEST(SetupTest, AFolderThatCannotBeCreatedFailsTheStepBeforeAnyDatabase) {
  ClearAppHandleAtEnd reset;
  TempDir dir;
  std::ofstream(dir.path() + "/file") << "x";
  platform::memory::MemoryPlatform plat;
  StateRegistry registry;
  // A path under a regular file cannot be created as a folder.
  auto s = setup_app(registry, plat.view(), SetupOptions{dir.path() + "/file/data", "x"});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text().find("Unable to create folder"), std::string::npos) << s.error().text();
  // The step fails before the databases or the clipboard control are registered.
  EXPECT_EQ(registry.try_get<LocalDatabase>(), nullptr);
  EXPECT_EQ(registry.try_get<ClipboardControl>(), nullptr);
  // The steps before it did their part.
  EXPECT_NE(registry.try_get<AppLifecycle>(), nullptr);
}

TEST(SetupTest, TheApplicationHandleSlotKeepsTheFirstHandle) {
  ClearAppHandleAtEnd reset;
  TempDir dir;
  platform::memory::MemoryPlatform first_plat, second_plat;
  StateRegistry first, second;
  ASSERT_TRUE(setup_app(first, first_plat.view(), SetupOptions{dir.path() + "/a", "x"}));
  // The slot holds the first handle.
  auto stored = app_handle();
  ASSERT_TRUE(stored);
  // A second setup on another registry and platform must leave the slot unchanged.
  ASSERT_TRUE(setup_app(second, second_plat.view(), SetupOptions{dir.path() + "/b", "x"}));
  auto after = app_handle();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->registry, stored->registry);
  EXPECT_EQ(after->registry, &first);
  // The platform is compared through its window shell pointer.
  EXPECT_EQ(after->platform.windows, stored->platform.windows);
}

}  // namespace
}  // namespace tavrenlok::shell
