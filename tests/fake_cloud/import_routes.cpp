// The fake service's import routes.
#include "fake_cloud/fake_cloud.h"

namespace tavrenlok::fake_cloud {

void install_import_routes(Server&) {}

}  // namespace tavrenlok::fake_cloud
