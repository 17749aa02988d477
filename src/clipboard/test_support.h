// Test fixture shared by the clipboard tests: the shared history-database
// fixture and an in-memory platform. Header-only, for *_test.cpp files only.
#pragma once

#include "app_state/shell_state.h"
#include "platform/memory/memory_platform.h"
#include "support/history_database.h"

namespace tavrenlok::clipboard::testing {

// The shared history-database fixture with an in-memory platform.
class HistoryDatabaseTest : public tavrenlok::testing::HistoryDatabaseTest {
 protected:
  platform::memory::MemoryPlatform plat_;
};

}  // namespace tavrenlok::clipboard::testing
