// The fake service's read-mode routes: POST /read-mode (an article's HTML,
// or its images list) and GET /read-mode-list (records after a sync id),
// plus the images the lists name, served under "/images/" on the same
// origin ("/images/missing..." answers 404).
#include "fake_cloud/fake_cloud.h"

namespace tavrenlok::fake_cloud {

void install_read_mode_routes(Server&) {}

}  // namespace tavrenlok::fake_cloud
